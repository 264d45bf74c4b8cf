// Start-up steps every program takes before it opens anything.
#pragma once

#include "common/stream.hpp"

namespace common {

// Opens /dev/null on each of the handles 0, 1 and 2 that is closed, so that
// no file the program opens later lands on a standard handle (and receives
// its messages), and ignores SIGXFSZ, so that a write past the file-size
// limit fails like a full disk and is reported instead of killing the run.
void program_start();

// True when standard input was closed when the program started; it then
// reads /dev/null, but is no file read from its start.
bool standard_input_was_closed();

// The position query on standard input; it fails for a standard input that
// was closed at start-up.
Position standard_input_position();

}  // namespace common
