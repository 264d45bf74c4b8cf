// The command line of escshow: its option values and the argument scan.
#pragma once

#include <cstddef>

#include "common/cli/args.hpp"
#include "escshow/listing.hpp"

namespace escshow {

// Arguments longer than this are refused.
inline constexpr std::size_t k_argument_limit = 79;

struct Options {
  ListingOptions listing;
  Compat compat = Compat::off;
  bool diagnostics = false;      // lines of the standard-input test (-dbg1)
  const char* input = nullptr;   // none: standard input
  const char* output = nullptr;  // none: standard output
};

// Scans ARGV[1..ARGC) up to the first wrong or missing argument, or to
// --help or --version; it writes nothing. The caller ends a run without
// options with common::stop().
common::Scanned<Options> read_options(int argc, char** argv);

}  // namespace escshow
