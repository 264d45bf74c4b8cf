// The argument scan of duocheck.
#pragma once

#include <optional>

#include "duocheck/compare.hpp"

namespace duocheck {

// The longest argument accepted, options and names alike.
inline constexpr std::size_t k_argument_limit = 79;

// Scans the arguments after the program name into the run's settings. On a
// wrong or missing argument it writes the one message and the help screen to
// standard error itself and gives nothing.
std::optional<Settings> scan_arguments(int argc, char** argv);

}  // namespace duocheck
