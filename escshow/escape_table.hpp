// The escape table: for every byte value its escape text and length, as a
// listing of one layout and compatibility mode shows it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace escshow {

// Escapes are at most three characters; each entry keeps four bytes, so a
// writer may copy the whole entry and advance by the length.
inline constexpr std::size_t k_entry_size = 4;

// An exact listing, which escundo turns back into the bytes, or a continued
// listing (-cont), laid out for people.
enum class Layout { exact, continued };

// Compatibility mode (-qz) keeps the six compatibility escapes.
enum class Compat { off, on };

class EscapeTable {
 public:
  // Printable ASCII stands for itself, "^" is "^^", the named escapes take
  // "^" and their letter, and every other byte is "^" and two lower-case
  // hexadecimal digits. With Compat::on the six compatibility characters are
  // "^" and themselves; in a continued listing a tab stands as a tab.
  EscapeTable(Layout layout, Compat compat);

  // The escape of BYTE: its text and length.
  std::string_view lookup(std::uint8_t byte) const {
    return {text(byte), static_cast<std::size_t>(length(byte))};
  }
  // The four bytes of BYTE's entry: the escape, then NUL padding.
  const char* text(std::uint8_t byte) const { return text_[byte].data(); }
  std::int32_t length(std::uint8_t byte) const { return length_[byte]; }

 private:
  void set(std::uint8_t byte, std::string_view escape);

  std::array<std::array<char, k_entry_size>, 256> text_{};
  std::array<std::int32_t, 256> length_{};
};

}  // namespace escshow
