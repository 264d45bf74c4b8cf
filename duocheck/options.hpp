// The command line of duocheck: its option values and the argument scan.
#pragma once

#include <cstddef>

#include "common/args.hpp"
#include "duocheck/compare.hpp"

namespace duocheck {

// The longest argument accepted, options and names alike.
inline constexpr std::size_t k_argument_limit = 79;

// The option values of one run, as the argument scan left them.
struct Options {
  const char* file1 = nullptr;
  const char* file2 = nullptr;
  CompareOptions compare;  // its names are FILE1 and FILE2
  bool move = false;       // -mv
};

// Scans the arguments after the program name. On a wrong or missing argument
// it writes the one message and the help screen to standard error and gives
// the status the run ends with.
common::OptionsOrExit<Options> read_options(int argc, char** argv);

}  // namespace duocheck
