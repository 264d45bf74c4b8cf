// The escape table: for every byte value its escape text and length, with
// the two adjustments a listing makes before its first escape.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace escshow {

// Escapes are at most three characters; each entry keeps four bytes, so a
// writer may copy the whole entry and advance by the length.
inline constexpr std::size_t k_entry_size = 4;

class EscapeTable {
 public:
  // The stored table: printable ASCII stands for itself, "^" is "^^", the
  // compatibility set and the named escapes take "^" and their letter, and
  // every other byte is "^" and two lower-case hexadecimal digits.
  EscapeTable();

  // The escape of BYTE: its text and length.
  std::string_view lookup(std::uint8_t byte) const {
    return {text(byte), static_cast<std::size_t>(length(byte))};
  }
  // The four bytes of BYTE's entry: the escape, then NUL padding.
  const char* text(std::uint8_t byte) const { return text_[byte].data(); }
  std::int32_t length(std::uint8_t byte) const { return length_[byte]; }
  // The two tables whole, for loops that look up every byte.
  const std::array<std::array<char, k_entry_size>, 256>& texts() const { return text_; }
  const std::array<std::int32_t, 256>& lengths() const { return length_; }

  // Without compatibility mode the six compatibility characters stand for
  // themselves.
  void compat_reset();
  // In a continued listing a tab stands as a tab character.
  void literal_tab();

 private:
  void set(std::uint8_t byte, std::string_view escape);

  std::array<std::array<char, k_entry_size>, 256> text_{};
  std::array<std::int32_t, 256> length_{};
};

}  // namespace escshow
