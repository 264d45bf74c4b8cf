// The command line of duocheck: its option values and the argument scan.
#pragma once

#include <cstddef>

#include "common/cli/args.hpp"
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

// Scans the arguments after the program name up to the first wrong or
// missing one, and refuses a run with no arguments at all (the help screen
// alone), or to --help or --version; it writes nothing. The caller ends a
// run without options with common::stop().
common::Scanned<Options> read_options(int argc, char** argv);

}  // namespace duocheck
