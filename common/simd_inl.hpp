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
  std::uint64_t word = 0;
  for (std::size_t j = 0; j < 8; ++j) word |= static_cast<std::uint64_t>(bits[j]) << (8 * j);
  return word;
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
