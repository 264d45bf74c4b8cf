// Start-up steps every program takes before it opens anything.
#pragma once

#include <cstddef>

#include "common/streams/stream.hpp"

namespace common {

// Takes the arguments as UTF-8 (on Windows, from the wide command line), and
// opens /dev/null on each of the handles 0, 1 and 2 that is closed, so that
// no file the program opens later lands on a standard handle (and receives
// its messages), yet a write to a closed standard output or error still
// fails with EBADF; and ignores SIGXFSZ, so that a write past the file-size
// limit fails like a full disk and is reported instead of killing the run.
void program_start(int& argc, char**& argv);

// The position query on standard input. A standard input that was closed
// at start-up reads /dev/null but is no file read from its start, so the
// query fails for it.
Position standard_input_position();

// The processors this process may run on (`taskset` limits them), at least 1.
std::size_t usable_processors();

}  // namespace common
