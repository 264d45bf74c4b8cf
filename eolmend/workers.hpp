// Several files of one run at once, with the output and the outcome of a run
// that takes them one at a time.
//
// Each worker converts a file into its temporary file, keeping the file's
// messages and reports, as the writes it makes to standard output and
// standard error, in a capture of its own, and makes the result ready;
// nothing has changed at the name yet. A file's turn comes when every file
// before it in the list is done: its capture is written out through the
// standard streams, and the rest of its cycle (the rename, and what it
// prints from then on) is done, by whichever worker holds the turn: the
// one that finished the file before it finishes every file after it that
// is ready, and a worker goes on to other files while its own wait, up to
// a few at a time. So both streams hold the bytes of a one-at-a-time run,
// in its order, and the files replaced are always those before some point
// of the list. A capture holds a fixed amount: a file that prints more
// waits, mid-conversion, until its turn comes, and prints straight through
// from there, so memory does not grow with what a file prints.
//
// A file waits before it starts for every earlier file in flight that is
// the same file (the same device and inode) or shares its temporary name.
// A file that fails on a resource that the files in flight share (the
// space of a disk or quota, handles, memory) is not reported: from it on
// the files are converted one at a time, once the earlier ones are done
// and the later ones in flight have been left with nothing done. Memory or
// threads that run out for the workers themselves leave the run to those
// set up, or to one at a time from the file reached.
#pragma once

#include <cstddef>
#include <vector>

#include "eolmend/options.hpp"

namespace eolmend {

// The workers a run over FILES uses: at most the processors this process
// may run on, and 8, or 3 where the files are small (the first few
// decide); 1 means one at a time, in the calling thread.
// EOLMEND_WORKERS=N in the environment sets it, for tests and benchmarks
// (N=1: one at a time).
std::size_t worker_count(const std::vector<const char*>& files);

// Converts every file of OPTIONS in place, in the list's order as it shows,
// on WORKERS threads. Gives the files that -check found a run would change.
std::size_t mend_all(const Options& options, std::size_t workers);

}  // namespace eolmend
