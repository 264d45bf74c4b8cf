/*
 * Builds position lines from lookup tables and fixed-size copies instead of a general formatter.
 * StreamLines::list fills its buffer through position_lines, which calls position_line once for
 * each entry that fits, and sends each full buffer to the stream until the span is used up.
 */
#include "duocheck/position_line.hpp"

#include <array>
#include <bit>
#include <cstring>

namespace duocheck {
namespace {

constexpr std::size_t k_position_width = 8;

// The two digits of i stand at 2 * i: 42 is at offsets 84 and 85.
constexpr std::array<char, 200> k_decimal_pairs = [] {
  std::array<char, 200> pairs{};
  for (std::size_t i = 0; i < 100; ++i) {
    pairs[2 * i] = static_cast<char>('0' + i / 10);
    pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return pairs;
}();

constexpr std::array<char, 512> k_hex_pairs = [] {
  constexpr char digits[] = "0123456789abcdef";
  std::array<char, 512> pairs{};
  for (std::size_t i = 0; i < 256; ++i) {
    pairs[2 * i] = digits[i >> 4];
    pairs[2 * i + 1] = digits[i & 15];
  }
  return pairs;
}();

// Zero still counts as one digit.
std::size_t decimal_length(std::uint64_t value) {
  std::size_t length = 1;
  for (; value >= 10; value /= 10) ++length;
  return length;
}

// Writes the LENGTH decimal digits of VALUE to OUT.
void put_decimal(std::uint64_t value, std::size_t length, char* out) {
  // Filled from the right, so LENGTH must be exactly decimal_length(VALUE): 123456789 puts down
  // 89, 67, 45, 23 and then 1.
  char* at = out + length;
  while (value >= 100) {
    at -= 2;
    std::memcpy(at, &k_decimal_pairs[2 * (value % 100)], 2);
    value /= 100;
  }
  if (value >= 10) {
    at -= 2;
    std::memcpy(at, &k_decimal_pairs[2 * value], 2);
  } else {
    *--at = static_cast<char>('0' + value);
  }
}

// Writes VALUE, below 10^8, right-aligned in eight columns: eight digits
// at once, then the leading zeros but the last turned into spaces.
void put_eight_columns(std::uint64_t value, char* out) {
  // 1234567 splits into 123 and 4567, then into the pairs 01, 23, 45, 67.
  const std::uint64_t high = value / 10000;
  const std::uint64_t low = value % 10000;
  const std::uint64_t pairs[4] = {high / 100, high % 100, low / 100, low % 100};
  if constexpr (std::endian::native == std::endian::little) {
    // The eight characters in one word, the first in the lowest byte, so
    // that no byte goes through memory on its own.
    std::uint64_t digits = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      std::uint16_t pair;
      std::memcpy(&pair, &k_decimal_pairs[2 * pairs[k]], 2);
      digits |= std::uint64_t{pair} << (16 * k);
    }
    // A '0' is 0x30, so the XOR turns it into a zero byte, and the trailing zero bits divided by 8
    // count the leading zeros: "01234567" gives 1.
    const std::uint64_t not_zero = digits ^ 0x3030303030303030U;
    const auto first = static_cast<std::size_t>(std::countr_zero(not_zero)) / 8;
    // For value 0 the count is 8; the cap at 7 keeps the last zero and keeps the shift below at 56
    // bits, short of the undefined 64.
    const std::size_t leading = first < 7 ? first : 7;
    const std::uint64_t spaces = (std::uint64_t{1} << (8 * leading)) - 1;
    digits = (digits & ~spaces) | (0x2020202020202020U & spaces);
    std::memcpy(out, &digits, 8);
  } else {
    char digits[8];
    for (std::size_t k = 0; k < 4; ++k)
      std::memcpy(digits + 2 * k, &k_decimal_pairs[2 * pairs[k]], 2);
    std::size_t leading = 0;
    while (leading < 7 && digits[leading] == '0') ++leading;
    std::memset(digits, ' ', leading);
    std::memcpy(out, digits, 8);
  }
}

}  // namespace

std::size_t position_line(std::int64_t position, std::uint8_t byte1, std::uint8_t byte2,
                          LineEnd end, char* out) {
  const auto value = static_cast<std::uint64_t>(position);
  std::size_t at = 0;
  // From 10^8 on the number no longer fits eight columns, and the line grows with it.
  if (value < 100000000) {
    put_eight_columns(value, out);
    at = k_position_width;
  } else {
    at = decimal_length(value);
    put_decimal(value, at, out);
  }
  // ":  hh c - hh c" and the line end.
  char* tail = out + at;
  // All 16 bytes are copied whatever the line end; for a plain NL the CR is overwritten and the
  // byte after it is not counted, so the next line covers it.
  std::memcpy(tail, ":  ?? ? - ?? ?\r\n", 16);
  std::memcpy(tail + 3, &k_hex_pairs[2 * byte1], 2);
  tail[6] = shown(byte1);
  std::memcpy(tail + 10, &k_hex_pairs[2 * byte2], 2);
  tail[13] = shown(byte2);
  if (end == LineEnd::nl) {
    tail[14] = '\n';
    return at + 15;
  }
  return at + 16;
}

std::size_t position_lines(std::span<const Listed>& listed, LineEnd end, std::span<char> out) {
  std::size_t used = 0;
  std::size_t taken = 0;
  // A full k_position_line_max must be free even for a shorter line, so position_line needs no
  // bounds check.
  for (; taken < listed.size() && out.size() - used >= k_position_line_max; ++taken) {
    const Listed& l = listed[taken];
    used += position_line(l.position, l.byte1, l.byte2, end, out.data() + used);
  }
  listed = listed.subspan(taken);
  return used;
}

void StreamLines::list(std::span<const Listed> listed) {
  const LineEnd end =
      stream_.translation() == common::Translation::text ? LineEnd::cr_nl : LineEnd::nl;
  // Ends because text_ has room for at least one line, so each pass shortens the span.
  while (!listed.empty()) {
    const std::size_t size = position_lines(listed, end, text_);
    stream_.write_untranslated({reinterpret_cast<const std::uint8_t*>(text_.data()), size});
  }
}

}  // namespace duocheck
