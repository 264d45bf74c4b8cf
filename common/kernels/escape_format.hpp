// The constants of the escaped-text format, shared by the writer (escshow)
// and the reader (escundo).
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace common::escfmt {

// Every escape that is not the byte itself begins with this character.
inline constexpr char k_escape = '^';

// The four named escapes: ^N, ^R, ^T and ^F.
struct NamedEscape {
  std::uint8_t byte;
  char letter;
};
inline constexpr std::array<NamedEscape, 4> k_named_escapes{{
    {0x0A, 'N'},
    {0x0D, 'R'},
    {0x09, 'T'},
    {0x0C, 'F'},
}};

// Characters escaped only in compatibility mode (-qz).
inline constexpr std::string_view k_compat_set = "!&*?[]";

// Hexadecimal escapes use lower-case digits only.
inline constexpr std::string_view k_hex_digits = "0123456789abcdef";

// Bytes in this range, bar the escape character and the compatibility set,
// stand for themselves; an exact listing holds nothing else but line ends.
inline constexpr std::uint8_t k_first_printable = 0x20;
inline constexpr std::uint8_t k_last_printable = 0x7E;

}  // namespace common::escfmt
