// The file-system side of duocheck: finding and opening the two inputs, and
// the move of FILE1 onto FILE2.
#pragma once

#include <optional>

#include "common/stream.hpp"

namespace duocheck {

// True when NAME exists, whatever it is (a directory counts).
bool exists(const char* name);

// Opens NAME for binary reading. A directory gives nothing, as does a failed
// open; a FIFO or a device is read like a file.
std::optional<common::StreamReader> open_input(const char* name);

// The two inputs, open.
struct Inputs {
  common::StreamReader file1;
  common::StreamReader file2;
};

struct MoveResult {
  enum class Status { moved, not_regular, not_compared, failed };
  Status status;
  int error = 0;               // the platform's error number when failed
  const char* name = nullptr;  // with not_compared: the name that changed
};

// Gives FILE1 the name FILE2 in one step, replacing FILE2, where INPUTS are
// the two files compared, still open. When both are one file nothing is
// changed, so the file keeps its bytes. Only a regular file is moved onto a
// regular file, and only while each name still denotes the file compared
// under it: a file put in its place since was never compared.
MoveResult move_onto(const char* file1, const char* file2, const Inputs& inputs);

}  // namespace duocheck
