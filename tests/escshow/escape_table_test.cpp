/*
 * Checks all 256 entries of the escape table against a second rendering of the format.
 * expected_escape picks the string for a value case by case, and expect_table compares it with the
 * table's text, length and NUL padding. One test does this for the four pairs of layout and
 * compatibility. The other compares a few literal samples, which do not depend on the helper.
 */
#include "escshow/escape_table.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

using escshow::EscapeTable;

// The escape of VALUE, spelled out independently of the table.
std::string expected_escape(int value, bool compat, bool literal_tab) {
  const char c = static_cast<char>(value);
  switch (value) {
    case 0x09:
      return literal_tab ? "\t" : "^T";
    case 0x0A:
      return "^N";
    case 0x0C:
      return "^F";
    case 0x0D:
      return "^R";
    case '^':
      return "^^";
    case '!':
    case '&':
    case '*':
    case '?':
    case '[':
    case ']':
      // The braces make a two-character list, so '!' gives "^!" in compatibility mode; parentheses
      // would ask for 94 copies of c.
      return compat ? std::string{'^', c} : std::string{c};
    default:
      break;
  }
  if (value >= 0x20 && value <= 0x7E) return std::string{c};
  // Caret, two lowercase hex digits and the NUL fill the four bytes exactly: 0x1A gives "^1a".
  char hex[4];
  std::snprintf(hex, sizeof hex, "^%02x", value);
  return hex;
}

void expect_table(const EscapeTable& table, bool compat, bool literal_tab) {
  // The counter is an int because a std::uint8_t would wrap from 255 to 0 and never end the loop.
  for (int value = 0; value < 256; ++value) {
    const std::string expected = expected_escape(value, compat, literal_tab);
    const auto byte = static_cast<std::uint8_t>(value);
    EXPECT_EQ(expected, table.lookup(byte)) << "byte " << value;
    EXPECT_EQ(static_cast<std::int32_t>(expected.size()), table.length(byte)) << value;
    // The whole entry is the escape and NUL padding, so it may be copied whole.
    EXPECT_EQ('\0', table.text(byte)[expected.size()]) << value;
    EXPECT_EQ('\0', table.text(byte)[escshow::k_entry_size - 1]) << value;
  }
}

TEST(EscapeTable, EveryValueInEveryMode) {
  for (bool compat : {true, false}) {
    for (bool literal_tab : {false, true}) {
      const EscapeTable table(literal_tab ? escshow::Layout::continued : escshow::Layout::exact,
                              compat ? escshow::Compat::on : escshow::Compat::off);
      SCOPED_TRACE(std::string(compat ? "compat" : "default") +
                   (literal_tab ? ", literal tab" : ""));
      expect_table(table, compat, literal_tab);
    }
  }
}

TEST(EscapeTable, SamplesOfTheFormat) {
  const EscapeTable table(escshow::Layout::exact, escshow::Compat::off);
  EXPECT_EQ("^f0", table.lookup(0xF0));
  EXPECT_EQ("^F", table.lookup(0x0C));
  EXPECT_EQ("^1a", table.lookup(0x1A));
  EXPECT_EQ("^7f", table.lookup(0x7F));
  EXPECT_EQ("^0b", table.lookup(0x0B));
  EXPECT_EQ("\\", table.lookup('\\'));
  EXPECT_EQ(" ", table.lookup(' '));
}

}  // namespace
