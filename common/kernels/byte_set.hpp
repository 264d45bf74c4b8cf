// The argument types of the scanning kernels (common/kernels/scan.hpp),
// which the scalar and the vector bodies take too.
//
// A ByteSet holds which byte values are "plain" for a scan. It keeps the
// exact 256-entry table and the nibble lookup the vector bodies use: byte
// b is a stop byte when lo[b & 15] & hi[b >> 4] is not zero. The 16 rows
// (high nibbles) are grouped by their pattern of stop bytes, one bit per
// distinct pattern, and a second pair of tables takes patterns 9 to 16, so
// every set is exact with two or four table lookups per vector.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace scan {

class ByteSet {
 public:
  // PLAIN[b] tells whether byte value b is plain.
  explicit ByteSet(const std::array<bool, 256>& plain);

  // The derived form, for the vector bodies.
  struct Nibbles {
    alignas(16) std::array<std::uint8_t, 16> lo_a, hi_a, lo_b, hi_b;
    bool two_pairs;  // more than 8 distinct row patterns: lo_b/hi_b in use
  };
  const std::uint8_t* table() const { return plain_.data(); }
  const Nibbles& nibbles() const { return nibbles_; }

 private:
  std::array<std::uint8_t, 256> plain_{};
  Nibbles nibbles_{};
};

// Up to four bytes to look for; fewer are given by repeating one.
struct AnyOf {
  constexpr explicit AnyOf(std::uint8_t a) : bytes{a, a, a, a} {}
  constexpr AnyOf(std::uint8_t a, std::uint8_t b) : bytes{a, b, b, b} {}
  constexpr AnyOf(std::uint8_t a, std::uint8_t b, std::uint8_t c) : bytes{a, b, c, c} {}
  constexpr AnyOf(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d)
      : bytes{a, b, c, d} {}
  std::array<std::uint8_t, 4> bytes;
};

// The answer of first_difference_counting: where two ranges first differ,
// and how many of the given byte come before that.
struct CountedDifference {
  std::size_t at;
  std::size_t count;
};

}  // namespace scan
