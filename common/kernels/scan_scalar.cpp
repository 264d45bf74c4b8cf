#include "common/kernels/scan_scalar.hpp"

#include <array>
#include <bit>
#include <cstring>

namespace scan::scalar {
namespace {

// Eight bytes as a word whose lowest byte is the first in memory, on
// either byte order.
std::uint64_t load_little(const std::uint8_t* p) {
  std::uint64_t x;
  std::memcpy(&x, p, 8);
  if constexpr (std::endian::native == std::endian::big) x = __builtin_bswap64(x);
  return x;
}

// The high bit of each byte of X that is zero: exact, with no carry
// between bytes.
std::uint64_t zero_bytes(std::uint64_t x) {
  constexpr std::uint64_t k_low7 = 0x7F7F7F7F7F7F7F7FULL;
  const std::uint64_t y = (x & k_low7) + k_low7;
  return ~(y | x | k_low7);
}

// The high bits of the eight bytes of a word from load_little, as bits 0-7.
std::uint64_t gather_high_bits(std::uint64_t hit) {
  return ((hit >> 7) * 0x0102040810204080ULL) >> 56;
}

}  // namespace

std::size_t first_difference(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) {
  std::size_t i = 0;
  for (; n - i >= 8; i += 8) {
    std::uint64_t x;
    std::uint64_t y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    if (x == y) continue;
    // The first byte in memory is the lowest of a little-endian word and
    // the highest of a big-endian one.
    const int bit = std::endian::native == std::endian::little ? std::countr_zero(x ^ y)
                                                               : std::countl_zero(x ^ y);
    return i + static_cast<std::size_t>(bit / 8);
  }
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

std::size_t count_byte(const std::uint8_t* data, std::size_t n, std::uint8_t byte) {
  std::size_t total = 0;
  for (std::size_t i = 0; i < n; ++i) total += data[i] == byte ? 1 : 0;
  return total;
}

std::size_t plain_prefix(const std::uint8_t* data, std::size_t n, const ByteSet& set) {
  const std::uint8_t* const plain = set.table();
  std::size_t i = 0;
  for (; n - i >= 4; i += 4) {
    if (!plain[data[i]]) return i;
    if (!plain[data[i + 1]]) return i + 1;
    if (!plain[data[i + 2]]) return i + 2;
    if (!plain[data[i + 3]]) return i + 3;
  }
  while (i < n && plain[data[i]]) ++i;
  return i;
}

CountedDifference first_difference_counting(const std::uint8_t* a, const std::uint8_t* b,
                                            std::size_t n, std::uint8_t byte) {
  const std::size_t at = first_difference(a, b, n);
  return {at, count_byte(a, at, byte)};
}

void difference_masks(const std::uint8_t* a, const std::uint8_t* b, std::size_t n,
                      std::uint64_t* masks) {
  for (std::size_t i = 0; i < n; i += 64, ++masks) {
    const std::size_t block = n - i < 64 ? n - i : 64;
    std::uint64_t mask = 0;
    for (std::size_t k = 0; k < block; k += 8) {
      const std::size_t part = block - k < 8 ? block - k : 8;
      // Equal words, the common case, need no look at their bytes.
      if (part == 8 && std::memcmp(a + i + k, b + i + k, 8) == 0) continue;
      for (std::size_t j = k; j < k + part; ++j) mask |= std::uint64_t{a[i + j] != b[i + j]} << j;
    }
    *masks = mask;
  }
}

void stop_masks(const std::uint8_t* data, std::size_t chunks, const ByteSet& set,
                std::uint64_t* masks) {
  const std::uint8_t* const plain = set.table();
  for (std::size_t k = 0; k < chunks; ++k, data += 64) {
    std::uint64_t mask = 0;
    // Eight bytes at a time, in independent pieces the processor can overlap.
    for (std::size_t j = 0; j < 64; j += 8) {
      const std::uint8_t* const d = data + j;
      const unsigned stops =
          (plain[d[0]] | plain[d[1]] << 1 | plain[d[2]] << 2 | plain[d[3]] << 3 | plain[d[4]] << 4 |
           plain[d[5]] << 5 | plain[d[6]] << 6 | plain[d[7]] << 7) ^
          0xFFU;
      mask |= static_cast<std::uint64_t>(stops) << j;
    }
    masks[k] = mask;
  }
}

void any_of_masks(const std::uint8_t* data, std::size_t n, AnyOf needles, std::uint64_t* masks) {
  std::array<std::uint64_t, 4> spread{};
  for (std::size_t k = 0; k < 4; ++k) spread[k] = 0x0101010101010101ULL * needles.bytes[k];
  std::size_t i = 0;
  for (; n - i >= 64; i += 64) {
    std::uint64_t mask = 0;
    for (std::size_t w = 0; w < 8; ++w) {
      // A byte equal to a needle becomes zero after the exclusive or.
      const std::uint64_t x = load_little(data + i + w * 8);
      const std::uint64_t hit = zero_bytes(x ^ spread[0]) | zero_bytes(x ^ spread[1]) |
                                zero_bytes(x ^ spread[2]) | zero_bytes(x ^ spread[3]);
      mask |= gather_high_bits(hit) << (w * 8);
    }
    *masks++ = mask;
  }
  if (i == n) return;
  std::uint64_t mask = 0;
  for (std::size_t j = 0; i + j < n; ++j) {
    const std::uint8_t x = data[i + j];
    for (const std::uint8_t needle : needles.bytes) {
      if (x == needle) mask |= std::uint64_t{1} << j;
    }
  }
  *masks = mask;
}

}  // namespace scan::scalar
