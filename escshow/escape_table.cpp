/*
 * Fills the table in passes from the general rule to the special cases, each overwriting what an
 * earlier one stored, so the order of the passes decides which escape a byte keeps.
 */
#include "escshow/escape_table.hpp"

#include "common/kernels/escape_format.hpp"

namespace escshow {

namespace escfmt = common::escfmt;

EscapeTable::EscapeTable(Layout layout, Compat compat) {
  for (int value = 0; value < 256; ++value) {
    const auto byte = static_cast<std::uint8_t>(value);
    if (byte >= escfmt::k_first_printable && byte <= escfmt::k_last_printable) {
      const char self = static_cast<char>(byte);
      set(byte, std::string_view(&self, 1));
    } else {
      // The high four bits pick the first digit and the low four the second: 0x9C gives 9 and c.
      const char hex[3] = {escfmt::k_escape, escfmt::k_hex_digits[byte >> 4],
                           escfmt::k_hex_digits[byte & 0x0F]};
      set(byte, std::string_view(hex, 3));
    }
  }
  if (compat == Compat::on) {
    for (char c : escfmt::k_compat_set) {
      const char escape[2] = {escfmt::k_escape, c};
      set(static_cast<std::uint8_t>(c), std::string_view(escape, 2));
    }
  }
  const char caret[2] = {escfmt::k_escape, escfmt::k_escape};
  set(static_cast<std::uint8_t>(escfmt::k_escape), std::string_view(caret, 2));
  for (const escfmt::NamedEscape& named : escfmt::k_named_escapes) {
    const char escape[2] = {escfmt::k_escape, named.letter};
    set(named.byte, std::string_view(escape, 2));
  }
  // Runs last, to replace the escape that the passes above gave the tab.
  if (layout == Layout::continued) set('\t', "\t");
}

void EscapeTable::set(std::uint8_t byte, std::string_view escape) {
  // Without this, a two-character escape stored over a hexadecimal one would keep the old third
  // character, and the listing compares and copies whole entries.
  text_[byte] = {};
  for (std::size_t i = 0; i < escape.size() && i + 1 < k_entry_size; ++i)
    text_[byte][i] = escape[i];
  length_[byte] = static_cast<std::int32_t>(escape.size());
}

}  // namespace escshow
