// The file-system side of duocheck: finding and opening the two inputs, and
// the move of FILE1 onto FILE2.
#pragma once

#include <optional>

#include "common/stream.hpp"

namespace duocheck {

// True when NAME exists, whatever it is (a directory counts).
bool exists(const char* name);

// Opens NAME for binary reading. Only a regular file is read: a directory,
// a FIFO, a device or a socket gives nothing, as does a failed open, so that
// a run never waits for a writer or reads an endless device.
std::optional<common::Stream> open_input(const char* name);

struct MoveResult {
  bool ok;
  int error;  // the platform's error number when not ok
};

// Gives FILE1 the name FILE2 in one step, replacing FILE2. When both names
// denote one file nothing is changed, so the file keeps its bytes.
MoveResult move_onto(const char* file1, const char* file2);

}  // namespace duocheck
