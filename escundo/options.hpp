// The command line of escundo: its two names and the argument scan.
#pragma once

#include <cstddef>

#include "common/cli/args.hpp"

namespace escundo {

// Arguments longer than this are refused, the name after -o too.
inline constexpr std::size_t k_argument_limit = 79;

struct Options {
  const char* input = nullptr;   // none: standard input
  const char* output = nullptr;  // none: standard output; the last -o wins
};

// Scans ARGV[1..ARGC) up to the first wrong or missing argument, and refuses
// a run with no arguments at all (the help screen alone), or to --help or
// --version; it writes nothing. The caller ends a run without options with
// common::stop().
common::Scanned<Options> read_options(int argc, char** argv);

}  // namespace escundo
