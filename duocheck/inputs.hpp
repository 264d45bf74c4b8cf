// The file-system side of duocheck: finding and opening the two inputs, the
// standard streams that must not be one of them, and the move of FILE1 onto
// FILE2.
#pragma once

#include <optional>
#include <string_view>

#include "common/platform/system.hpp"
#include "common/streams/stream.hpp"

namespace duocheck {

// True when NAME exists, whatever it is (a directory counts).
bool exists(const char* name);

// A file open for the comparison, and what its handle showed right after
// the open.
struct Input {
  common::StreamReader stream;
  common::sys::FileStat opened;
};

// Opens NAME for binary reading. A directory gives nothing, as does a failed
// open; a FIFO or a device is read like a file. For a move (MOVE) the file
// is open refusing other writers from the comparison to the move, where the
// platform can: a file another process has open for writing is not opened.
std::optional<Input> open_input(const char* name, bool move = false);

// The two inputs, open.
struct Inputs {
  Input file1;
  Input file2;
};

// True when the file described by OPENED still has its size, modification
// time and change time (to the nanosecond) in NOW: nothing has written to
// it, cut it or changed its attributes or links in between.
bool unchanged(const common::sys::FileStat& opened, const common::sys::FileStat& now);

// Where a report or a message could land in one of the inputs: the standard
// stream that is the regular file FILE1 or FILE2 (the same device and
// inode), and that file's name.
struct StreamIsInput {
  std::string_view stream;  // common::k_standard_output_name or common::k_standard_error_name
  const char* name;
};

// The first standard stream that may not be one of the inputs and is:
// standard output always, since the length report is written whatever the
// options say, and standard error with a move (MOVE), whose messages would
// change a file the move depends on. A device such as /dev/null may be
// both.
std::optional<StreamIsInput> stream_is_input(const char* file1, const char* file2,
                                             const Inputs& inputs, bool move);

struct MoveResult {
  enum class Status { moved, not_regular, not_compared, changed, failed };
  Status status;
  int error = 0;               // the platform's error number when failed
  const char* name = nullptr;  // with not_compared and changed: the name of that file
};

// Gives FILE1 the name FILE2 in one step, replacing FILE2, where INPUTS are
// the two files compared, still open. When both are one file nothing is
// changed, so the file keeps its bytes. Only a regular file is moved onto a
// regular file, only while each name still denotes the file compared under
// it (a file put in its place since was never compared), and only while
// neither file has changed since it was opened (bytes written since were
// never compared). Called once every report is written: between its last
// check and the rename it touches nothing but the two names and handles.
MoveResult move_onto(const char* file1, const char* file2, const Inputs& inputs);

}  // namespace duocheck
