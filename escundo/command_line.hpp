// The argument scan of escundo.
#pragma once

#include <cstddef>
#include <optional>

namespace escundo {

// Arguments longer than this are refused.
inline constexpr std::size_t k_argument_limit = 79;

struct Options {
  const char* input_name = nullptr;   // none: standard input
  const char* output_name = nullptr;  // none: standard output
};

// Reads the arguments into OPTIONS. At the first wrong or missing argument
// it writes that argument's message and gives nothing; the caller shows the
// help screen.
std::optional<Options> scan_arguments(int argc, char** argv);

}  // namespace escundo
