// any_of_masks: a 64-bit mask of needle bytes for each 64-byte block, for
// loops that step from stop byte to stop byte with bit operations instead
// of calling a scan per run. Self-contained: its own scalar, SSE2 and AVX2
// bodies, dispatched on the path the other kernels take.
#include <bit>
#include <cstring>

#include "common/scan.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace scan {
namespace {

using MaskBody = void (*)(const std::uint8_t*, std::size_t, AnyOf, std::uint64_t*);

// One block of up to 64 bytes, a byte at a time; also the tail of the
// vector bodies.
std::uint64_t scalar_block(const std::uint8_t* data, std::size_t n, AnyOf needles) {
  const auto [a, b, c, d] = needles.bytes;
  std::uint64_t mask = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t x = data[i];
    if (x == a || x == b || x == c || x == d) mask |= std::uint64_t{1} << i;
  }
  return mask;
}

// Eight bytes at a time: a byte equal to a needle becomes zero after the
// exclusive or, and the exact zero-byte test marks its high bit.
std::uint64_t zero_bytes(std::uint64_t x) {
  constexpr std::uint64_t k_low7 = 0x7F7F7F7F7F7F7F7FULL;
  const std::uint64_t y = (x & k_low7) + k_low7;
  return ~(y | x | k_low7);
}

void scalar_masks(const std::uint8_t* data, std::size_t n, AnyOf needles, std::uint64_t* masks) {
  std::size_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::array<std::uint64_t, 4> spread{};
    for (std::size_t k = 0; k < 4; ++k) spread[k] = 0x0101010101010101ULL * needles.bytes[k];
    for (; n - i >= 64; i += 64) {
      std::uint64_t mask = 0;
      for (std::size_t w = 0; w < 8; ++w) {
        std::uint64_t x;
        std::memcpy(&x, data + i + w * 8, 8);
        const std::uint64_t hit = zero_bytes(x ^ spread[0]) | zero_bytes(x ^ spread[1]) |
                                  zero_bytes(x ^ spread[2]) | zero_bytes(x ^ spread[3]);
        // The high bit of byte j goes to bit j: gather the eight of them.
        const std::uint64_t bits = ((hit >> 7) * 0x0102040810204080ULL) >> 56;
        mask |= bits << (w * 8);
      }
      *masks++ = mask;
    }
  }
  for (; i < n; i += 64) *masks++ = scalar_block(data + i, n - i < 64 ? n - i : 64, needles);
}

#if defined(__x86_64__)

void sse2_masks(const std::uint8_t* data, std::size_t n, AnyOf needles, std::uint64_t* masks) {
  const __m128i a = _mm_set1_epi8(static_cast<char>(needles.bytes[0]));
  const __m128i b = _mm_set1_epi8(static_cast<char>(needles.bytes[1]));
  const __m128i c = _mm_set1_epi8(static_cast<char>(needles.bytes[2]));
  const __m128i d = _mm_set1_epi8(static_cast<char>(needles.bytes[3]));
  std::size_t i = 0;
  for (; n - i >= 64; i += 64) {
    std::uint64_t mask = 0;
    for (std::size_t q = 0; q < 4; ++q) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + q * 16));
      const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, a), _mm_cmpeq_epi8(v, b)),
                                       _mm_or_si128(_mm_cmpeq_epi8(v, c), _mm_cmpeq_epi8(v, d)));
      mask |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(hit)))
              << (q * 16);
    }
    *masks++ = mask;
  }
  if (i < n) *masks = scalar_block(data + i, n - i, needles);
}

__attribute__((target("avx2"))) inline std::uint64_t avx2_hits(const std::uint8_t* data,
                                                               const __m256i (&needle)[4]) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data));
  const __m256i hit = _mm256_or_si256(
      _mm256_or_si256(_mm256_cmpeq_epi8(v, needle[0]), _mm256_cmpeq_epi8(v, needle[1])),
      _mm256_or_si256(_mm256_cmpeq_epi8(v, needle[2]), _mm256_cmpeq_epi8(v, needle[3])));
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(hit));
}

__attribute__((target("avx2"))) void avx2_masks(const std::uint8_t* data, std::size_t n,
                                                AnyOf needles, std::uint64_t* masks) {
  const __m256i needle[4] = {_mm256_set1_epi8(static_cast<char>(needles.bytes[0])),
                             _mm256_set1_epi8(static_cast<char>(needles.bytes[1])),
                             _mm256_set1_epi8(static_cast<char>(needles.bytes[2])),
                             _mm256_set1_epi8(static_cast<char>(needles.bytes[3]))};
  std::size_t i = 0;
  for (; n - i >= 64; i += 64)
    *masks++ = avx2_hits(data + i, needle) | avx2_hits(data + i + 32, needle) << 32;
  if (i < n) *masks = scalar_block(data + i, n - i, needles);
}

#endif

MaskBody body_of(Path path) {
#if defined(__x86_64__)
  if (path == Path::avx2) return avx2_masks;
  if (path == Path::sse2) return sse2_masks;
#endif
  (void)path;
  return scalar_masks;
}

}  // namespace

void any_of_masks(const std::uint8_t* data, std::size_t n, AnyOf needles, std::uint64_t* masks) {
  body_of(active_path())(data, n, needles, masks);
}

void any_of_masks(Path path, const std::uint8_t* data, std::size_t n, AnyOf needles,
                  std::uint64_t* masks) {
  body_of(path)(data, n, needles, masks);
}

}  // namespace scan
