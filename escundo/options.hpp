// The command line of escundo: its two names and the argument scan.
#pragma once

#include <cstddef>

#include "common/args.hpp"

namespace escundo {

// Arguments longer than this are refused, the name after -o too.
inline constexpr std::size_t k_argument_limit = 79;

struct Options {
  const char* input = nullptr;   // none: standard input
  const char* output = nullptr;  // none: standard output; the last -o wins
};

// Scans ARGV[1..ARGC). With no arguments at all, or at the first wrong or
// missing one, it writes that argument's message (if any) and the help screen
// to standard error and gives the status the run ends with.
common::OptionsOrExit<Options> read_options(int argc, char** argv);

}  // namespace escundo
