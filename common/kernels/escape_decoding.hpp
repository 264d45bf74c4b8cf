// The byte tables of reading a listing and its one-escape step, shared by
// escundo's decoder and the decoding kernel (common/escape_kernels.*).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "common/kernels/escape_format.hpp"

namespace common::escfmt {

// What a byte does between escapes.
enum class Role : std::uint8_t { literal, line_break, escape };

constexpr std::array<Role, 256> make_roles() {
  std::array<Role, 256> roles{};
  roles['\n'] = Role::line_break;
  roles['\r'] = Role::line_break;
  roles[static_cast<std::uint8_t>(escfmt::k_escape)] = Role::escape;
  return roles;
}

// The value of a first hex digit, or -1 for a byte that is none.
constexpr std::array<std::int8_t, 256> make_hex_values() {
  std::array<std::int8_t, 256> values{};
  values.fill(-1);
  for (std::size_t i = 0; i < escfmt::k_hex_digits.size(); ++i) {
    values[static_cast<std::uint8_t>(escfmt::k_hex_digits[i])] = static_cast<std::int8_t>(i);
  }
  return values;
}

// The byte that ^ and a byte other than a hex digit stand for: the named
// escapes give theirs, every other byte (^ and a line break included)
// stands for itself.
constexpr std::array<std::uint8_t, 256> make_escaped_bytes() {
  std::array<std::uint8_t, 256> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
  for (const escfmt::NamedEscape& named : escfmt::k_named_escapes) {
    bytes[static_cast<std::uint8_t>(named.letter)] = named.byte;
  }
  return bytes;
}

inline constexpr std::array<Role, 256> k_roles = make_roles();
inline constexpr std::array<std::int8_t, 256> k_hex_values = make_hex_values();
inline constexpr std::array<std::uint8_t, 256> k_escaped_bytes = make_escaped_bytes();

// The second digit is not checked: a decimal digit counts as itself and any
// other byte as if it were a lower-case letter, so ^0A gives EA and ^0x 21.
constexpr int second_digit_value(std::uint8_t c) { return c >= '0' && c <= '9' ? c - '0' : c - 87; }

// The same as a table of what the second digit adds, modulo 256.
constexpr std::array<std::uint8_t, 256> make_second_digits() {
  std::array<std::uint8_t, 256> values{};
  for (std::size_t i = 0; i < values.size(); ++i) {
    values[i] = static_cast<std::uint8_t>(second_digit_value(static_cast<std::uint8_t>(i)));
  }
  return values;
}

inline constexpr std::array<std::uint8_t, 256> k_second_digits = make_second_digits();

// Decodes the escape at IN[0], a ^, of which AVAILABLE bytes can be read:
// writes its byte at TO and gives its length, or 0 when it is cut off.
inline std::size_t decode_escape(const std::uint8_t* in, std::size_t available, std::uint8_t*& to) {
  if (available < 2) return 0;
  const std::uint8_t second = in[1];
  const std::int8_t high = k_hex_values[second];
  if (high < 0) {
    *to++ = k_escaped_bytes[second];
    return 2;
  }
  if (available < 3) return 0;
  *to++ = static_cast<std::uint8_t>(high * 16 + k_second_digits[in[2]]);
  return 3;
}

}  // namespace common::escfmt
