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

#include "common/kernels/byte_set.hpp"
#include "common/kernels/targets.hpp"

HWY_BEFORE_NAMESPACE();
namespace simd::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Byte vectors of at most 64 lanes, so that a 64-byte block is a whole
// number of them and its mask one word. At least 16 lanes on every vector
// target.
using Bytes = hn::CappedTag<std::uint8_t, 64>;

#if HWY_TARGET != HWY_SCALAR

// Eight bytes of a bit array as a word, bit k of byte k / 8 its bit k.
HWY_INLINE std::uint64_t word_of(const std::uint8_t* bits) {
  std::uint64_t word;
  std::memcpy(&word, bits, 8);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  return word;
}

// The 64-bit mask of the 64 bytes at P: bit k set where PREDICATE(offset,
// vector) holds for byte k, a vector of Lanes(d) bytes at a time.
template <class Predicate>
HWY_INLINE std::uint64_t mask_bits(Bytes d, const std::uint8_t* p, const Predicate& predicate) {
  const std::size_t lanes = hn::Lanes(d);
  alignas(8) std::array<std::uint8_t, 16> bits{};
  for (std::size_t k = 0; k < 64; k += lanes) {
    hn::StoreMaskBits(d, predicate(k, hn::LoadU(d, p + k)), bits.data() + k / 8);
  }
  return word_of(bits.data());
}

// The bits of MASK, one vector of bytes, as a word.
template <class D>
HWY_INLINE std::uint64_t mask_bits(D d, hn::Mask<D> mask) {
  alignas(8) std::array<std::uint8_t, 16> bits{};
  hn::StoreMaskBits(d, mask, bits.data());
  return word_of(bits.data());
}

// WORD as the bit array LoadMaskBits reads: bit k of byte k / 8 is bit k.
HWY_INLINE void store_bits(std::uint64_t word, std::uint8_t* bits) {
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  std::memcpy(bits, &word, 8);
}

// The lanes of V within [LOW, HIGH]. Highway 1.0.3 has no ordered
// comparison of unsigned lanes (Lt and Gt are for signed ones), so the
// offset from LOW, taken modulo 256, is compared with the range's width.
template <class V>
HWY_INLINE auto in_range(V v, std::uint8_t low, std::uint8_t high) {
  const hn::DFromV<V> d;
  const V offset = hn::Sub(v, hn::Set(d, low));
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
// Highway's Compress of bytes is native with AVX-512 (VBMI2, or through
// wider lanes without it); on every other target its fallback goes through
// memory a lane at a time, so there each 8 bytes are packed by one byte
// shuffle from a table instead.
template <class D>
HWY_INLINE std::size_t compress_bytes(D d, hn::Vec<D> v, std::uint64_t kept, std::uint8_t* to) {
  const std::size_t lanes = hn::Lanes(d);
  if (lanes < 64) kept &= (std::uint64_t{1} << lanes) - 1;
#if HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL
  // Compressed in a register, then stored: the compress to memory is
  // microcoded and slow on some of these processors.
  alignas(8) std::array<std::uint8_t, 8> bits;
  store_bits(kept, bits.data());
  hn::StoreU(hn::Compress(v, hn::LoadMaskBits(d, bits.data())), d, to);
  return static_cast<std::size_t>(std::popcount(kept));
#else
  const hn::Full128<std::uint8_t> d16;
  const hn::Full64<std::uint8_t> d8;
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

// The same for the lanes of V that KEPT holds.
template <class D>
HWY_INLINE std::size_t compress_bytes(D d, hn::Vec<D> v, hn::Mask<D> kept, std::uint8_t* to) {
#if HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL
  hn::StoreU(hn::Compress(v, kept), d, to);
  return hn::CountTrue(d, kept);
#else
  return compress_bytes(d, v, mask_bits(d, kept), to);
#endif
}

// A set's nibble tables. Vectors cannot be members of a class on every
// target (SVE's are sizeless), so the tables are loaded where they are
// used, from memory the loop keeps in its first-level cache.
template <class D = Bytes>
struct Nibbles {
  explicit Nibbles(const scan::ByteSet& set) : tables(set.nibbles()) {}

  // The stop bytes of V.
  template <bool TwoPairs>
  HWY_INLINE auto stops(hn::Vec<D> v) const {
    const D d;
    const hn::Vec<D> lo = hn::And(v, hn::Set(d, 0x0F));
    const hn::Vec<D> hi = hn::ShiftRight<4>(v);
    hn::Vec<D> stop = hn::And(hn::TableLookupBytes(hn::LoadDup128(d, tables.lo_a.data()), lo),
                              hn::TableLookupBytes(hn::LoadDup128(d, tables.hi_a.data()), hi));
    if constexpr (TwoPairs) {
      stop = hn::Or(stop, hn::And(hn::TableLookupBytes(hn::LoadDup128(d, tables.lo_b.data()), lo),
                                  hn::TableLookupBytes(hn::LoadDup128(d, tables.hi_b.data()), hi)));
    }
    return hn::Ne(stop, hn::Zero(d));
  }

  const scan::ByteSet::Nibbles& tables;
};

// The lanes of a vector equal to one of four bytes.
template <class D = Bytes>
struct AnyOfFour {
  explicit AnyOfFour(const std::array<std::uint8_t, 4>& bytes) : needles(bytes) {}
  HWY_INLINE auto hits(hn::Vec<D> v) const {
    const D d;
    return hn::Or(hn::Or(hn::Eq(v, hn::Set(d, needles[0])), hn::Eq(v, hn::Set(d, needles[1]))),
                  hn::Or(hn::Eq(v, hn::Set(d, needles[2])), hn::Eq(v, hn::Set(d, needles[3]))));
  }
  std::array<std::uint8_t, 4> needles;
};

#endif

}  // namespace simd::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
