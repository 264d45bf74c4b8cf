// The live temporary files of a process, which an interruption from
// outside removes before the process ends.
#pragma once

#include <cstddef>

#include "common/platform/system.hpp"

namespace common {

// The most temporary files that may be live at once in a process: one for
// each file being converted.
inline constexpr std::size_t k_most_live_files = 1024;

// The registry's side of a guarded temporary file (AtomicFile). A slot is
// claimed as "being created" for NAME in the folder open on DIR before the
// file comes into being (-1: all are taken), then marked live with the
// file's identity or freed; after either, a signal that came meanwhile ends
// the process. NAME must stay valid while the slot is held.
int claim_live_slot(int dir, const char* name);
void mark_live(int slot, sys::DeviceId device, sys::InodeId inode);
void free_live_slot(int slot);
void end_if_interrupted();

// On every interruption whose default action ends the process and that a
// program can catch (SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ, SIGALRM, ...;
// Ctrl-C, Ctrl-Break and a closed console on Windows): removes every live
// temporary file (those of every thread), then ends the process as the
// interruption would have. One that the caller left ignored stays ignored.
void remove_temporary_file_on_signals();

// True once such a signal has been caught: the process is ending, and
// nothing more is to be said about any file.
bool ending_by_signal();

// Where a thread would print about a file: once a signal has been caught it
// prints nothing and waits for the end of the process (which the thread
// that caught the signal, or one still creating a file, brings about).
void stop_if_ending();

}  // namespace common
