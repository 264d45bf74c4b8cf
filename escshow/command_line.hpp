// The argument scan of escshow.
#pragma once

#include <cstdint>

#include "escshow/listing.hpp"

namespace escshow {

// Arguments longer than this are refused.
inline constexpr std::size_t k_argument_limit = 79;

struct Options {
  ListingOptions listing;
  bool compat = false;       // keep the compatibility escapes (-qz)
  bool diagnostics = false;  // lines of the standard-input test (-dbg1)
  const char* input = nullptr;   // none: standard input
  const char* output = nullptr;  // none: standard output
};

// Scans ARGV[1..ARGC) into OPTIONS. On the first wrong or missing argument
// writes its one message to standard error and gives false; the caller then
// shows the help screen.
bool scan_arguments(int argc, char** argv, Options& options);

}  // namespace escshow
