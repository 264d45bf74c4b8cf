// Pieces the vector kernels share, compiled once per target like the
// kernels that include it (hence the toggle in place of #pragma once).
#if defined(EOLTOOLS_COMMON_SIMD_INL_HPP_) == defined(HWY_TARGET_TOGGLE)
#ifdef EOLTOOLS_COMMON_SIMD_INL_HPP_
#undef EOLTOOLS_COMMON_SIMD_INL_HPP_
#else
#define EOLTOOLS_COMMON_SIMD_INL_HPP_
#endif

#include <hwy/highway.h>

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/targets.hpp"

HWY_BEFORE_NAMESPACE();
namespace simd::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Byte vectors of at most 64 lanes, so that a 64-byte block is a whole
// number of them and its mask one word. At least 16 lanes on every vector
// target.
using Bytes = hn::CappedTag<std::uint8_t, 64>;

#if HWY_TARGET != HWY_SCALAR

// The 64-bit mask of the 64 bytes at P: bit k set where PREDICATE(offset,
// vector) holds for byte k, a vector of Lanes(d) bytes at a time.
template <class Predicate>
HWY_INLINE std::uint64_t mask_bits(Bytes d, const std::uint8_t* p, const Predicate& predicate) {
  const std::size_t lanes = hn::Lanes(d);
  alignas(8) std::array<std::uint8_t, 16> bits{};
  for (std::size_t k = 0; k < 64; k += lanes) {
    hn::StoreMaskBits(d, predicate(k, hn::LoadU(d, p + k)), bits.data() + k / 8);
  }
  std::uint64_t word;
  std::memcpy(&word, bits.data(), 8);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  return word;
}

// WORD as the bit array LoadMaskBits reads: bit k of byte k / 8 is bit k.
HWY_INLINE void store_bits(std::uint64_t word, std::uint8_t* bits) {
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  std::memcpy(bits, &word, 8);
}

// The lanes of V within [LOW, HIGH]. Highway 1.0.3 has no ordered
// comparison of unsigned lanes (Lt and Gt are for signed ones), so the
// offset from LOW, taken modulo 256, is compared with the range's width.
HWY_INLINE auto in_range(hn::Vec<Bytes> v, std::uint8_t low, std::uint8_t high) {
  const Bytes d;
  const hn::Vec<Bytes> offset = hn::Sub(v, hn::Set(d, low));
  return hn::Eq(hn::Min(offset, hn::Set(d, static_cast<std::uint8_t>(high - low))), offset);
}

// For each 8-bit mask, the indices of its set bits, then zeros: a byte
// shuffle that packs the bytes the mask keeps to the front.
inline constexpr std::array<std::uint64_t, 256> k_packings = [] {
  std::array<std::uint64_t, 256> packings{};
  for (std::size_t mask = 0; mask < 256; ++mask) {
    std::size_t k = 0;
    for (std::size_t i = 0; i < 8; ++i) {
      if ((mask >> i) & 1) packings[mask] |= static_cast<std::uint64_t>(i) << (8 * k++);
    }
  }
  return packings;
}();

// Writes the bytes of V whose bit is set in KEPT (bit k for lane k) to TO,
// packed, and gives their count; may write up to 64 bytes past them.
// Highway's CompressStore of bytes is native with AVX-512 (VBMI2, or
// through wider lanes without it); on every other target its fallback goes
// through memory a lane at a time, so there each 8 bytes are packed by one
// byte shuffle from a table instead.
HWY_INLINE std::size_t compress_bytes(hn::Vec<Bytes> v, std::uint64_t kept, std::uint8_t* to) {
  const Bytes d;
#if HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL
  alignas(8) std::array<std::uint8_t, 8> bits;
  store_bits(kept, bits.data());
  return hn::CompressStore(v, hn::LoadMaskBits(d, bits.data()), d, to);
#else
  const hn::Full128<std::uint8_t> d16;
  const hn::Full64<std::uint8_t> d8;
  const std::size_t lanes = hn::Lanes(d);
  alignas(64) std::array<std::uint8_t, 64> bytes;
  hn::Store(v, d, bytes.data());
  std::uint8_t* const start = to;
  for (std::size_t k = 0; k < lanes; k += 16) {
    const auto low = static_cast<std::uint8_t>(kept >> k);
    const auto high = static_cast<std::uint8_t>(kept >> (k + 8));
    alignas(16) std::array<std::uint64_t, 2> packing{k_packings[low],
                                                     k_packings[high] + 0x0808080808080808ULL};
    std::array<std::uint8_t, 16> indices;
    std::memcpy(indices.data(), packing.data(), 16);
    const auto packed =
        hn::TableLookupBytes(hn::Load(d16, bytes.data() + k), hn::LoadU(d16, indices.data()));
    hn::StoreU(hn::LowerHalf(d8, packed), d8, to);
    to += std::popcount(low);
    hn::StoreU(hn::UpperHalf(d8, packed), d8, to);
    to += std::popcount(high);
  }
  return static_cast<std::size_t>(to - start);
#endif
}

// The lanes of a vector equal to one of four bytes.
struct AnyOfFour {
  explicit AnyOfFour(const std::array<std::uint8_t, 4>& bytes)
      : a(hn::Set(Bytes(), bytes[0])),
        b(hn::Set(Bytes(), bytes[1])),
        c(hn::Set(Bytes(), bytes[2])),
        d(hn::Set(Bytes(), bytes[3])) {}
  HWY_INLINE auto hits(hn::Vec<Bytes> v) const {
    return hn::Or(hn::Or(hn::Eq(v, a), hn::Eq(v, b)), hn::Or(hn::Eq(v, c), hn::Eq(v, d)));
  }
  hn::Vec<Bytes> a, b, c, d;
};

#endif

}  // namespace simd::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
