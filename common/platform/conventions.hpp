// What the system a build is for expects of text, for code that needs
// nothing else of the platform.
#pragma once

#include <cstddef>
#include <string_view>

namespace common::sys {

// How the system's text files end their lines: CR NL on Windows, NL alone
// on a Unix-like system.
#ifdef _WIN32
inline constexpr bool k_text_lines_end_in_cr_nl = true;
#else
inline constexpr bool k_text_lines_end_in_cr_nl = false;
#endif

// The length of an argument as the platform counts a name's length: bytes
// on a Unix-like system; on Windows UTF-16 units, the units of its MAX_PATH,
// of the UTF-8 text the arguments are held in (a character beyond the
// Basic Multilingual Plane, four bytes, is two).
inline std::size_t argument_length(std::string_view text) {
#ifdef _WIN32
  std::size_t units = 0;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte & 0xC0) != 0x80) ++units;  // every byte but a continuation
    if ((byte & 0xF8) == 0xF0) ++units;  // a lead byte of four: a surrogate pair
  }
  return units;
#else
  return text.size();
#endif
}

}  // namespace common::sys
