// The scanning kernels, one source for every target: Highway compiles the
// part between HWY_BEFORE_NAMESPACE and HWY_AFTER_NAMESPACE once per
// target (foreach_target.h includes this file again for each), and the
// calls at the end dispatch to the best one at run time.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "common/kernels/scan.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/highway.h>

#include <array>
#include <cstring>

#include "common/kernels/scan.hpp"
#include "common/kernels/scan_scalar.hpp"
#include "common/kernels/simd_inl.hpp"
#include "common/kernels/targets.hpp"

HWY_BEFORE_NAMESPACE();
namespace scan::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET == HWY_SCALAR

// No vector unit: the scalar bodies.
std::size_t FirstDifference(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) {
  return scalar::first_difference(a, b, n);
}
std::size_t CountByte(const std::uint8_t* data, std::size_t n, std::uint8_t byte) {
  return scalar::count_byte(data, n, byte);
}
std::size_t PlainPrefix(const std::uint8_t* data, std::size_t n, const ByteSet& set) {
  return scalar::plain_prefix(data, n, set);
}
CountedDifference FirstDifferenceCounting(const std::uint8_t* a, const std::uint8_t* b,
                                          std::size_t n, std::uint8_t byte) {
  return scalar::first_difference_counting(a, b, n, byte);
}
void DifferenceMasks(const std::uint8_t* a, const std::uint8_t* b, std::size_t n,
                     std::uint64_t* masks) {
  scalar::difference_masks(a, b, n, masks);
}
void StopMasks(const std::uint8_t* data, std::size_t chunks, const ByteSet& set,
               std::uint64_t* masks) {
  scalar::stop_masks(data, chunks, set, masks);
}
void AnyOfMasks(const std::uint8_t* data, std::size_t n, AnyOf needles, std::uint64_t* masks) {
  scalar::any_of_masks(data, n, needles, masks);
}

#endif

// The target of this body, for simd::active_target().
simd::Target TargetOfBody() { return HWY_TARGET; }

#if HWY_TARGET != HWY_SCALAR

using simd::HWY_NAMESPACE::Bytes;
using simd::HWY_NAMESPACE::mask_bits;
using simd::HWY_NAMESPACE::Nibbles;
using V = hn::Vec<Bytes>;

// Compares two vectors a step while the inputs agree, then one vector, then the scalar tail. With
// 16 lanes, n = 100 and a first difference at 53, the pair loop passes 0-31 and breaks at i = 32,
// the single loop passes 32-47, and at i = 48 lane 5 differs, giving 53.
std::size_t FirstDifference(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) {
  const Bytes d;
  const std::size_t lanes = hn::Lanes(d);
  std::size_t i = 0;
  // i never exceeds n, so n - i cannot wrap, and no sum such as i + 2 * lanes has to be formed
  // that could overflow.
  for (; n - i >= 2 * lanes; i += 2 * lanes) {
    const auto lo = hn::Ne(hn::LoadU(d, a + i), hn::LoadU(d, b + i));
    const auto hi = hn::Ne(hn::LoadU(d, a + i + lanes), hn::LoadU(d, b + i + lanes));
    // Leaves i at the start of the differing pair, so the loop below looks at both vectors again
    // and finds the exact lane.
    if (!hn::AllFalse(d, hn::Or(lo, hi))) break;
  }
  for (; n - i >= lanes; i += lanes) {
    const auto differs = hn::Ne(hn::LoadU(d, a + i), hn::LoadU(d, b + i));
    if (!hn::AllFalse(d, differs)) return i + hn::FindKnownFirstTrue(d, differs);
  }
  // Fewer than one vector of bytes is left. Without a difference the scalar body returns n - i, so
  // the result is n.
  return i + scalar::first_difference(a + i, b + i, n - i);
}

// The sum of the byte counters in LANES.
HWY_INLINE std::size_t sum_of(V lanes) {
  const hn::Repartition<std::uint64_t, Bytes> d64;
  // SumsOf8 widens each group of eight counters to a 64-bit lane before anything is added across
  // the vector, so the total cannot wrap at 255.
  return static_cast<std::size_t>(hn::GetLane(hn::SumOfLanes(d64, hn::SumsOf8(lanes))));
}

std::size_t CountByte(const std::uint8_t* data, std::size_t n, std::uint8_t byte) {
  const Bytes d;
  const std::size_t lanes = hn::Lanes(d);
  const V needle = hn::Set(d, byte);
  std::size_t total = 0;
  std::size_t i = 0;
  while (n - i >= lanes) {
    // Byte counters take up to 255 matches, then are summed.
    V counts = hn::Zero(d);
    // A 256th match in the same lane would wrap its counter to 0. With 16 lanes and n = 5000 there
    // are 312 whole vectors: one round of 255 steps, one of 57, and 8 bytes for the scalar tail.
    const std::size_t steps = (n - i) / lanes < 255 ? (n - i) / lanes : 255;
    for (std::size_t s = 0; s < steps; ++s, i += lanes) {
      // A matching lane of the mask is 0xFF, which is -1 modulo 256, so subtracting it adds one.
      counts = hn::Sub(counts, hn::VecFromMask(d, hn::Eq(hn::LoadU(d, data + i), needle)));
    }
    total += sum_of(counts);
  }
  return total + scalar::count_byte(data + i, n - i, byte);
}

// Two vectors a step; byte counters take up to 2 * 127 matches before they
// are summed. At the first step holding a difference the plain kernels
// finish within that step.
CountedDifference FirstDifferenceCounting(const std::uint8_t* a, const std::uint8_t* b,
                                          std::size_t n, std::uint8_t byte) {
  const Bytes d;
  const std::size_t lanes = hn::Lanes(d);
  const V needle = hn::Set(d, byte);
  std::size_t total = 0;
  std::size_t i = 0;
  bool differs = false;
  while (!differs && n - i >= 2 * lanes) {
    V counts = hn::Zero(d);
    // Each step can add two to a lane, so 127 steps reach at most 254; a 128th could wrap the
    // counter to 0.
    const std::size_t steps = (n - i) / (2 * lanes) < 127 ? (n - i) / (2 * lanes) : 127;
    for (std::size_t s = 0; s < steps; ++s, i += 2 * lanes) {
      const V x0 = hn::LoadU(d, a + i);
      const V x1 = hn::LoadU(d, a + i + lanes);
      const auto lo = hn::Ne(x0, hn::LoadU(d, b + i));
      const auto hi = hn::Ne(x1, hn::LoadU(d, b + i + lanes));
      // Tested before counting, so the counters cover just the bytes before i, and the bytes of a
      // differing step are left to the calls after the loop.
      if (!hn::AllFalse(d, hn::Or(lo, hi))) {
        // The break leaves the inner loop only. Without the flag the outer loop would retry the
        // same step forever, as i has not moved.
        differs = true;
        break;
      }
      counts = hn::Sub(counts, hn::VecFromMask(d, hn::Eq(x0, needle)));
      counts = hn::Sub(counts, hn::VecFromMask(d, hn::Eq(x1, needle)));
    }
    // Also reached after the break, to keep the matches of the equal steps that came before it in
    // this round.
    total += sum_of(counts);
  }
  // Fewer than two vectors are left, or the next two hold the difference. With 16 lanes, n = 100
  // and a difference at 70, the loop stops at i = 64, this gives at = 70, and CountByte adds the
  // matches in 64-69.
  const std::size_t at = i + FirstDifference(a + i, b + i, n - i);
  return {at, total + CountByte(a + i, at - i, byte)};
}

void DifferenceMasks(const std::uint8_t* a, const std::uint8_t* b, std::size_t n,
                     std::uint64_t* masks) {
  const Bytes d;
  std::size_t i = 0;
  // mask_bits loads the bytes of a itself and passes the offset k within the block, from which the
  // lambda loads the matching bytes of b.
  for (; n - i >= 64; i += 64, ++masks) {
    *masks = mask_bits(
        d, a + i, [&](const std::size_t k, V x) { return hn::Ne(x, hn::LoadU(d, b + i + k)); });
  }
  // Writes the one word of a partial block. For n = 130 the loop fills two words and this sets
  // bits of the third from the last two bytes; for n = 128 no third word is touched.
  if (i < n) scalar::difference_masks(a + i, b + i, n - i, masks);
}

// TwoPairs is fixed at compile time, so sets that need one pair of tables do not pay for a second
// pair of lookups in the loop.
template <bool TwoPairs>
std::size_t plain_prefix_with(const std::uint8_t* data, std::size_t n, const ByteSet& set) {
  const Bytes d;
  const std::size_t lanes = hn::Lanes(d);
  const Nibbles<> t(set);
  std::size_t i = 0;
  for (; n - i >= lanes; i += lanes) {
    const auto stops = t.stops<TwoPairs>(hn::LoadU(d, data + i));
    if (!hn::AllFalse(d, stops)) return i + hn::FindKnownFirstTrue(d, stops);
  }
  return i + scalar::plain_prefix(data + i, n - i, set);
}

std::size_t PlainPrefix(const std::uint8_t* data, std::size_t n, const ByteSet& set) {
  // The flag must come from the same set as the tables: with more than eight row patterns, some
  // stop bytes are recorded only in the second pair and the false variant would miss them.
  return set.nibbles().two_pairs ? plain_prefix_with<true>(data, n, set)
                                 : plain_prefix_with<false>(data, n, set);
}

template <bool TwoPairs>
void stop_masks_with(const std::uint8_t* data, std::size_t chunks, const ByteSet& set,
                     std::uint64_t* masks) {
  const Bytes d;
  const Nibbles<> t(set);
  // Reads exactly 64 * chunks bytes and writes chunks words; there is no partial block, and zero
  // chunks touch nothing.
  for (std::size_t k = 0; k < chunks; ++k, data += 64) {
    masks[k] = mask_bits(d, data, [&](std::size_t, V v) { return t.stops<TwoPairs>(v); });
  }
}

void StopMasks(const std::uint8_t* data, std::size_t chunks, const ByteSet& set,
               std::uint64_t* masks) {
  if (set.nibbles().two_pairs) {
    stop_masks_with<true>(data, chunks, set, masks);
  } else {
    stop_masks_with<false>(data, chunks, set, masks);
  }
}

void AnyOfMasks(const std::uint8_t* data, std::size_t n, AnyOf needles, std::uint64_t* masks) {
  const Bytes d;
  // The four comparisons are joined by or, so a needle given twice changes nothing.
  const simd::HWY_NAMESPACE::AnyOfFour<> any(needles.bytes);
  const auto hits = [&](std::size_t, V v) { return any.hits(v); };
  std::size_t i = 0;
  for (; n - i >= 64; i += 64) *masks++ = mask_bits(d, data + i, hits);
  // When n is a multiple of 64, zero included, masks already points past the last word and must
  // not be written.
  if (i == n) return;
  // The last bytes from a padded copy; the padding's bits are cleared.
  alignas(64) std::array<std::uint8_t, 64> last{};
  // Copying avoids reading past data + n. The zero padding would match a needle of 0, hence the
  // clearing below: for n = 70, six bytes remain and the kept bits are 0x3F. Here n - i is 1 to
  // 63, so the shift is defined.
  std::memcpy(last.data(), data + i, n - i);
  *masks = mask_bits(d, last.data(), hits) & ((std::uint64_t{1} << (n - i)) - 1);
}

#endif

}  // namespace scan::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

namespace scan {

// Each export builds a table of the function's per-target bodies, so it has to follow all of them
// and appear once, which HWY_ONCE ensures.
HWY_EXPORT(FirstDifference);
HWY_EXPORT(CountByte);
HWY_EXPORT(PlainPrefix);
HWY_EXPORT(FirstDifferenceCounting);
HWY_EXPORT(DifferenceMasks);
HWY_EXPORT(StopMasks);
HWY_EXPORT(AnyOfMasks);
// Exported like the kernels, so that the target it reports is chosen by the same dispatch as
// theirs.
HWY_EXPORT(TargetOfBody);

namespace {
// Nothing reads the value; the initializer is there for its effect, applying the cap during
// start-up.
[[maybe_unused]] const bool g_capped = simd::detail::capped_from_environment();
}  // namespace

// A byte is a stop when the entries for its low and high nibble share a bit. If only 0x0A and 0x0D
// are stops, row 0 has the pattern 0x2400 and takes bit 1: hi_a[0], lo_a[10] and lo_a[13] all get
// it.
ByteSet::ByteSet(const std::array<bool, 256>& plain) {
  // The entries must be exactly 0 or 1, because scalar::stop_masks shifts them into the bits of a
  // mask.
  for (std::size_t b = 0; b < 256; ++b) plain_[b] = plain[b] ? 1 : 0;

  // Nibble tables: one bit for each distinct pattern of stop bytes in a row.
  std::array<std::uint16_t, 16> patterns{};
  std::size_t pattern_count = 0;
  for (std::size_t hi = 0; hi < 16; ++hi) {
    std::uint16_t row = 0;
    for (std::size_t lo = 0; lo < 16; ++lo) {
      if (!plain[hi * 16 + lo]) row = static_cast<std::uint16_t>(row | (1U << lo));
    }
    if (row == 0) continue;
    // Rows with equal patterns can share a bit, as they stop at the same low nibbles. Different
    // patterns cannot: if row 0 stopped at 1 and row 2 at 3 under one bit, 0x03 would become a
    // stop too.
    std::size_t k = 0;
    while (k < pattern_count && patterns[k] != row) ++k;
    // There are 16 rows, so at most 16 patterns, and the array cannot overflow.
    if (k == pattern_count) patterns[pattern_count++] = row;
    auto& hi_table = k < 8 ? nibbles_.hi_a : nibbles_.hi_b;
    // A table entry has eight bits, so patterns 8 to 15 go to the second pair: k = 9 gets the
    // value 2 in hi_b and lo_b.
    const auto bit = static_cast<std::uint8_t>(1U << (k % 8));
    hi_table[hi] = bit;
    for (std::size_t lo = 0; lo < 16; ++lo) {
      auto& lo_table = k < 8 ? nibbles_.lo_a : nibbles_.lo_b;
      if (row & (1U << lo)) lo_table[lo] = static_cast<std::uint8_t>(lo_table[lo] | bit);
    }
  }
  nibbles_.two_pairs = pattern_count > 8;
}

std::size_t first_difference(const std::uint8_t* first, const std::uint8_t* second,
                             std::size_t size) {
  return HWY_DYNAMIC_DISPATCH(FirstDifference)(first, second, size);
}
std::size_t count_byte(const std::uint8_t* data, std::size_t size, std::uint8_t byte) {
  return HWY_DYNAMIC_DISPATCH(CountByte)(data, size, byte);
}
std::size_t plain_prefix(const std::uint8_t* data, std::size_t size, const ByteSet& set) {
  return HWY_DYNAMIC_DISPATCH(PlainPrefix)(data, size, set);
}
CountedDifference first_difference_counting(const std::uint8_t* first, const std::uint8_t* second,
                                            std::size_t size, std::uint8_t byte) {
  return HWY_DYNAMIC_DISPATCH(FirstDifferenceCounting)(first, second, size, byte);
}
void difference_masks(const std::uint8_t* first, const std::uint8_t* second, std::size_t size,
                      std::uint64_t* masks) {
  HWY_DYNAMIC_DISPATCH(DifferenceMasks)(first, second, size, masks);
}
void stop_masks(const std::uint8_t* data, std::size_t chunks, const ByteSet& set,
                std::uint64_t* masks) {
  HWY_DYNAMIC_DISPATCH(StopMasks)(data, chunks, set, masks);
}
void any_of_masks(const std::uint8_t* data, std::size_t size, AnyOf needles, std::uint64_t* masks) {
  HWY_DYNAMIC_DISPATCH(AnyOfMasks)(data, size, needles, masks);
}

namespace {
// HWY_DYNAMIC_DISPATCH names the body from this namespace, where a build
// with one target looks it up.
simd::Target dispatched_target() { return HWY_DYNAMIC_DISPATCH(TargetOfBody)(); }
}  // namespace

}  // namespace scan

// Defined here rather than with the other target functions because the answer comes from this
// file's dispatch table.
simd::Target simd::active_target() { return scan::dispatched_target(); }

#endif
