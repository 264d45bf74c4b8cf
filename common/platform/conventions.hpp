// What the system a build is for expects of text, for code that needs
// nothing else of the platform.
#pragma once

namespace common::sys {

// How the system's text files end their lines: CR NL on Windows, NL alone
// on a Unix-like system.
#ifdef _WIN32
inline constexpr bool k_text_lines_end_in_cr_nl = true;
#else
inline constexpr bool k_text_lines_end_in_cr_nl = false;
#endif

}  // namespace common::sys
