// The SSE2 and AVX2 kernel bodies. SSE2 is part of every x86-64 processor;
// the AVX2 functions carry their own target attribute, so no file needs
// other compiler flags and nothing built for AVX2 can leak into the rest.
#if defined(__x86_64__)

#include <immintrin.h>

#include "common/scan_kernels.hpp"

namespace scan::detail {
namespace {

// The index of the lowest set bit of a nonzero mask.
inline std::size_t lowest(std::uint32_t mask) {
  // The builtin is undefined for 0, so callers make sure that a bit is set first.
  return static_cast<std::size_t>(__builtin_ctz(mask));
}

// ---- SSE2: 16 bytes a step.

std::size_t sse2_first_difference(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) {
  std::size_t i = 0;
  // i never passes n, so the unsigned n - i cannot wrap.
  for (; n - i >= 16; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    const auto same = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y)));
    // Sixteen equal bytes give 0xFFFF. The inversion also sets bits 16-31, but a difference in the
    // low half is always lower: same = 0xFFF7 gives bit 3, so the result is i + 3.
    if (same != 0xFFFF) return i + lowest(~same);
  }
  // At most 15 bytes are left; adding i turns the tail's relative index into one from the start of
  // the buffers.
  return i + scalar_first_difference(a + i, b + i, n - i);
}

std::size_t sse2_count_byte(const std::uint8_t* data, std::size_t n, std::uint8_t byte) {
  const __m128i needle = _mm_set1_epi8(static_cast<char>(byte));
  std::size_t total = 0;
  std::size_t i = 0;
  while (n - i >= 16) {
    // Byte lanes count up to 255 matches, then are summed into 64-bit lanes.
    __m128i lanes = _mm_setzero_si128();
    // A lane gains at most 1 a step, so 255 steps is the most before an 8-bit count could wrap.
    // For n = 10000 the 625 steps are split into 255, 255 and 115.
    const std::size_t steps = (n - i) / 16 < 255 ? (n - i) / 16 : 255;
    for (std::size_t s = 0; s < steps; ++s, i += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
      // A match compares as 0xFF, which is -1, so subtracting it adds 1 to the lane.
      lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(v, needle));
    }
    // Summing absolute differences from zero adds each group of eight lanes into one 64-bit half;
    // the high half is then moved down to be read.
    const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
    total += static_cast<std::size_t>(_mm_cvtsi128_si64(sums)) +
             static_cast<std::size_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
  }
  return total + scalar_count_byte(data + i, n - i, byte);
}

// 32 bytes a step; byte lanes count up to 2 * 127 matches before they are
// summed. At the first step holding a difference the plain kernels finish
// within that step.
CountedDifference sse2_first_difference_counting(const std::uint8_t* a, const std::uint8_t* b,
                                                 std::size_t n, std::uint8_t byte) {
  const __m128i needle = _mm_set1_epi8(static_cast<char>(byte));
  std::size_t total = 0;
  std::size_t i = 0;
  bool differs = false;
  // At least 32 bytes remain on entry, so steps is 1 or more and each round either advances i or
  // finds a difference.
  while (!differs && n - i >= 32) {
    __m128i lanes = _mm_setzero_si128();
    // Two matches a step reach 254 after 127 steps; one step more could make 256 and wrap a lane
    // to 0.
    const std::size_t steps = (n - i) / 32 < 127 ? (n - i) / 32 : 127;
    for (std::size_t s = 0; s < steps; ++s, i += 32) {
      const __m128i x0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
      const __m128i x1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i + 16));
      // A lane stays 0xFF only if both of its byte pairs, 16 apart, are equal, so one mask tests
      // all 32 bytes. It no longer tells which half differed.
      const __m128i same = _mm_and_si128(
          _mm_cmpeq_epi8(x0, _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i))),
          _mm_cmpeq_epi8(x1, _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i + 16))));
      // Leaves before this step is counted and before i advances, because only the bytes ahead of
      // the difference belong in the total.
      if (_mm_movemask_epi8(same) != 0xFFFF) {
        differs = true;
        break;
      }
      lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(x0, needle));
      lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(x1, needle));
    }
    // Also runs after the break, so matches from the finished steps of this round are kept.
    const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
    total += static_cast<std::size_t>(_mm_cvtsi128_si64(sums)) +
             static_cast<std::size_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
  }
  // The search restarts at i: either the difference is within the next 32 bytes, or fewer than 32
  // bytes are left to compare.
  const std::size_t at = i + sse2_first_difference(a + i, b + i, n - i);
  // Counts in the stretch from i up to the difference, without the differing byte itself. The
  // bytes before i are already in total.
  return {at, total + sse2_count_byte(a + i, at - i, byte)};
}

void sse2_difference_masks(const std::uint8_t* a, const std::uint8_t* b, std::size_t n,
                           std::uint64_t* masks) {
  std::size_t i = 0;
  for (; n - i >= 64; i += 64, ++masks) {
    // Collects equal bytes, 16 bits from each quarter, and is inverted once at the end so that set
    // bits mean differences.
    std::uint64_t same = 0;
    for (std::size_t k = 0; k < 64; k += 16) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i + k));
      const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i + k));
      same |= static_cast<std::uint64_t>(
                  static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y))))
              << k;
    }
    *masks = ~same;
  }
  // masks has moved past the full blocks, so the tail fills the next entry: n = 130 writes two
  // masks here and has the last 2 bytes go to the third. With no tail nothing more is written.
  if (i < n) scalar_difference_masks(a + i, b + i, n - i, masks);
}

// A set's filter, loaded once per call.
template <int Exceptions>
struct Sse2Filter {
  explicit Sse2Filter(const ByteSet::Filter& f)
      : low(_mm_set1_epi8(static_cast<char>(f.low))),
        width(_mm_set1_epi8(static_cast<char>(f.high - f.low))) {
    // Slots beyond the set's count are loaded too, such as the fourth when the count is 3.
    // Whatever they hold can only flag additional bytes, which the callers then look up in the
    // table.
    for (int e = 0; e < Exceptions; ++e)
      exceptions[e] = _mm_set1_epi8(static_cast<char>(f.exceptions[e]));
  }

  // Flags the bytes of V that the filter does not prove plain.
  std::uint32_t suspects(__m128i v) const {
    // Within [low, high] when v - low, unsigned, is at most high - low.
    const __m128i offset = _mm_sub_epi8(v, low);
    // SSE2 has no unsigned byte comparison, so the minimum stands in: it equals offset only when
    // offset <= width. With low 0x20 and high 0x7E, width is 0x5E; 0x41 has offset 0x21 and
    // passes, while 0x0A wraps to 0xEA and is flagged.
    __m128i flagged =
        _mm_xor_si128(_mm_cmpeq_epi8(_mm_min_epu8(offset, width), offset), _mm_set1_epi8(-1));
    // An unflagged byte is skipped without a table lookup, so each stop byte inside [low, high]
    // has to be among the exceptions. A byte flagged needlessly costs only time.
    for (int e = 0; e < Exceptions; ++e)
      flagged = _mm_or_si128(flagged, _mm_cmpeq_epi8(v, exceptions[e]));
    return static_cast<std::uint32_t>(_mm_movemask_epi8(flagged));
  }

  __m128i low, width;
  // C++ has no arrays of length 0, so the version without exceptions keeps one element that it
  // neither sets nor reads.
  __m128i exceptions[Exceptions > 0 ? Exceptions : 1];
};

// Calls BODY<N>(args...) with the fewest exception slots that hold the set's.
template <template <int> class Body, typename... Args>
auto with_exceptions(const ByteSet& set, Args... args) {
  // Turns the run-time count into a compile-time one, so the filter's loop has a fixed length; a
  // count of 3 runs the version with four slots. Eight slots are the most there are, so a filter
  // must not hold more exceptions than that.
  const std::uint8_t count = set.filter().exception_count;
  if (count == 0) return Body<0>::run(set, args...);
  if (count <= 2) return Body<2>::run(set, args...);
  if (count <= 4) return Body<4>::run(set, args...);
  return Body<8>::run(set, args...);
}

// A class with a static run, since with_exceptions takes its body as a template template argument
// and a function template cannot be one.
template <int Exceptions>
struct Sse2PlainPrefix {
  static std::size_t run(const ByteSet& set, const std::uint8_t* data, std::size_t n) {
    const Sse2Filter<Exceptions> filter(set.filter());
    const std::uint8_t* const plain = set.table();
    std::size_t i = 0;
    for (; n - i >= 16; i += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
      const std::uint32_t suspects = filter.suspects(v);
      if (suspects == 0) continue;
      // The bytes before the first suspect are plain; the table decides the rest.
      for (std::size_t j = i + lowest(suspects); j < i + 16; ++j) {
        // If no byte returns here, all the suspects were plain and the outer loop goes on with the
        // next 16 bytes.
        if (!plain[data[j]]) return j;
      }
    }
    return i + scalar_plain_prefix(data + i, n - i, set);
  }
};

std::size_t sse2_plain_prefix(const std::uint8_t* data, std::size_t n, const ByteSet& set) {
  return with_exceptions<Sse2PlainPrefix>(set, data, n);
}

// Unlike the prefix scan, this one cannot stop early: each suspect must be settled, because the
// mask has to be exact for all 64 bytes.
template <int Exceptions>
struct Sse2StopMasks {
  static void run(const ByteSet& set, const std::uint8_t* data, std::size_t chunks,
                  std::uint64_t* masks) {
    const Sse2Filter<Exceptions> filter(set.filter());
    const std::uint8_t* const plain = set.table();
    for (std::size_t k = 0; k < chunks; ++k, data += 64) {
      std::uint64_t mask = 0;
      for (std::size_t q = 0; q < 64; q += 16) {
        std::uint32_t stops =
            filter.suspects(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + q)));
        // The table clears the suspects that are plain after all.
        for (std::uint32_t rest = stops; rest != 0; rest &= rest - 1) {
          // rest is a copy that loses its lowest set bit each round, so clearing bits in stops
          // does not disturb the walk: 0b10100 visits 2, then 4.
          const std::size_t j = lowest(rest);
          if (plain[data[q + j]]) stops &= ~(1U << j);
        }
        // Widened before the shift, since q reaches 48 and a 32-bit value cannot be shifted that
        // far.
        mask |= static_cast<std::uint64_t>(stops) << q;
      }
      masks[k] = mask;
    }
  }
};

void sse2_stop_masks(const std::uint8_t* data, std::size_t chunks, const ByteSet& set,
                     std::uint64_t* masks) {
  with_exceptions<Sse2StopMasks>(set, data, chunks, masks);
}

std::size_t sse2_find_first_of(const std::uint8_t* data, std::size_t n, AnyOf needles) {
  // All four slots are compared, with no count of those in use, so each slot's value is searched
  // for. A value repeated in several slots changes nothing.
  const __m128i a = _mm_set1_epi8(static_cast<char>(needles.bytes[0]));
  const __m128i b = _mm_set1_epi8(static_cast<char>(needles.bytes[1]));
  const __m128i c = _mm_set1_epi8(static_cast<char>(needles.bytes[2]));
  const __m128i d = _mm_set1_epi8(static_cast<char>(needles.bytes[3]));
  std::size_t i = 0;
  for (; n - i >= 16; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, a), _mm_cmpeq_epi8(v, b)),
                                     _mm_or_si128(_mm_cmpeq_epi8(v, c), _mm_cmpeq_epi8(v, d)));
    const auto mask = static_cast<std::uint32_t>(_mm_movemask_epi8(hit));
    // Bits follow memory order, so the lowest one is the earliest match, whichever needle it was.
    if (mask != 0) return i + lowest(mask);
  }
  return i + scalar_find_first_of(data + i, n - i, needles);
}

// ---- AVX2: 32 bytes a step, 64 where the loop is that simple.

#define EOLTOOLS_AVX2 __attribute__((target("avx2")))

// Places no alignment demand on P, but all 32 bytes must be readable. The target attribute is
// needed on helpers too, as the AVX2 intrinsics can only be inlined into functions built for AVX2.
EOLTOOLS_AVX2 inline __m256i load32(const std::uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
EOLTOOLS_AVX2 inline std::uint32_t mask32(__m256i v) {
  // The intrinsic returns a signed int, negative when byte 31 is set. Without the cast, widening
  // to 64 bits would fill the upper half with ones.
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(v));
}

EOLTOOLS_AVX2 std::size_t avx2_first_difference(const std::uint8_t* a, const std::uint8_t* b,
                                                std::size_t n) {
  std::size_t i = 0;
  for (; n - i >= 64; i += 64) {
    const __m256i lo = _mm256_cmpeq_epi8(load32(a + i), load32(b + i));
    const __m256i hi = _mm256_cmpeq_epi8(load32(a + i + 32), load32(b + i + 32));
    // Only tells that the block holds a difference. i stays at its start, and the 32-byte loop
    // below finds the exact byte.
    if (mask32(_mm256_and_si256(lo, hi)) != 0xFFFFFFFF) break;
  }
  // Takes over after a break, or handles a single 32-byte piece left by the loop above.
  for (; n - i >= 32; i += 32) {
    const std::uint32_t same = mask32(_mm256_cmpeq_epi8(load32(a + i), load32(b + i)));
    if (same != 0xFFFFFFFF) return i + lowest(~same);
  }
  return i + scalar_first_difference(a + i, b + i, n - i);
}

EOLTOOLS_AVX2 std::size_t avx2_count_byte(const std::uint8_t* data, std::size_t n,
                                          std::uint8_t byte) {
  const __m256i needle = _mm256_set1_epi8(static_cast<char>(byte));
  std::size_t total = 0;
  std::size_t i = 0;
  while (n - i >= 32) {
    __m256i lanes = _mm256_setzero_si256();
    // The same limit as in the SSE2 version: one possible match per lane and step, so 255 steps
    // fit in a byte.
    const std::size_t steps = (n - i) / 32 < 255 ? (n - i) / 32 : 255;
    for (std::size_t s = 0; s < steps; ++s, i += 32) {
      lanes = _mm256_sub_epi8(lanes, _mm256_cmpeq_epi8(load32(data + i), needle));
    }
    const __m256i sums = _mm256_sad_epu8(lanes, _mm256_setzero_si256());
    // The aligned store faults on an address that is not a multiple of 32, hence the alignas. The
    // four parts are the sums of eight lanes each.
    alignas(32) std::uint64_t parts[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(parts), sums);
    total += static_cast<std::size_t>(parts[0] + parts[1] + parts[2] + parts[3]);
  }
  return total + scalar_count_byte(data + i, n - i, byte);
}

// 128 bytes a step; byte lanes count up to 4 * 63 matches before they are
// summed.
EOLTOOLS_AVX2 CountedDifference avx2_first_difference_counting(const std::uint8_t* a,
                                                               const std::uint8_t* b, std::size_t n,
                                                               std::uint8_t byte) {
  const __m256i needle = _mm256_set1_epi8(static_cast<char>(byte));
  std::size_t total = 0;
  std::size_t i = 0;
  bool differs = false;
  while (!differs && n - i >= 128) {
    __m256i lanes = _mm256_setzero_si256();
    // Four matches a step reach 252 after 63 steps; a 64th could make 256 and wrap a lane to 0.
    const std::size_t steps = (n - i) / 128 < 63 ? (n - i) / 128 : 63;
    for (std::size_t s = 0; s < steps; ++s, i += 128) {
      const __m256i x0 = load32(a + i);
      const __m256i x1 = load32(a + i + 32);
      const __m256i x2 = load32(a + i + 64);
      const __m256i x3 = load32(a + i + 96);
      const __m256i same =
          _mm256_and_si256(_mm256_and_si256(_mm256_cmpeq_epi8(x0, load32(b + i)),
                                            _mm256_cmpeq_epi8(x1, load32(b + i + 32))),
                           _mm256_and_si256(_mm256_cmpeq_epi8(x2, load32(b + i + 64)),
                                            _mm256_cmpeq_epi8(x3, load32(b + i + 96))));
      // As in the SSE2 version, the block with the difference is left uncounted and i stays at its
      // start.
      if (mask32(same) != 0xFFFFFFFF) {
        differs = true;
        break;
      }
      // Each comparison is 0 or -1, so the four together give 0 to -4 per lane. Three matches make
      // 0xFD, and subtracting that adds 3.
      const __m256i nl01 =
          _mm256_add_epi8(_mm256_cmpeq_epi8(x0, needle), _mm256_cmpeq_epi8(x1, needle));
      const __m256i nl23 =
          _mm256_add_epi8(_mm256_cmpeq_epi8(x2, needle), _mm256_cmpeq_epi8(x3, needle));
      lanes = _mm256_sub_epi8(lanes, _mm256_add_epi8(nl01, nl23));
    }
    const __m256i sums = _mm256_sad_epu8(lanes, _mm256_setzero_si256());
    alignas(32) std::uint64_t parts[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(parts), sums);
    total += static_cast<std::size_t>(parts[0] + parts[1] + parts[2] + parts[3]);
  }
  // Less than 128 bytes remain, or the difference lies in the next 128, so going over this stretch
  // again to compare and count stays short.
  const std::size_t at = i + avx2_first_difference(a + i, b + i, n - i);
  return {at, total + avx2_count_byte(a + i, at - i, byte)};
}

EOLTOOLS_AVX2 void avx2_difference_masks(const std::uint8_t* a, const std::uint8_t* b,
                                         std::size_t n, std::uint64_t* masks) {
  std::size_t i = 0;
  for (; n - i >= 64; i += 64, ++masks) {
    // Both halves are held in 64 bits, so that hi can be shifted by 32 and the inversion covers
    // the whole mask.
    const std::uint64_t lo = mask32(_mm256_cmpeq_epi8(load32(a + i), load32(b + i)));
    const std::uint64_t hi = mask32(_mm256_cmpeq_epi8(load32(a + i + 32), load32(b + i + 32)));
    *masks = ~(lo | hi << 32);
  }
  if (i < n) scalar_difference_masks(a + i, b + i, n - i, masks);
}

// A table of 16 bytes in both 128-bit lanes, for the in-lane shuffle.
EOLTOOLS_AVX2 inline __m256i table32(const std::array<std::uint8_t, 16>& table) {
  // The shuffle looks up each 128-bit half in its own half of the table, so both need a copy. The
  // load requires the set's tables to be aligned to 16 bytes.
  return _mm256_broadcastsi128_si256(
      _mm_load_si128(reinterpret_cast<const __m128i*>(table.data())));
}

// The nibble tables of a set, loaded once per call.
struct Avx2Nibbles {
  __m256i lo_a, hi_a, lo_b, hi_b, nibble;
};

EOLTOOLS_AVX2 inline Avx2Nibbles load_nibbles(const ByteSet& set) {
  const ByteSet::Nibbles& t = set.nibbles();
  return {table32(t.lo_a), table32(t.hi_a), table32(t.lo_b), table32(t.hi_b),
          _mm256_set1_epi8(0x0F)};
}

// One bit for each byte of the 32 at P that is plain.
template <bool TwoPairs>
EOLTOOLS_AVX2 inline std::uint32_t avx2_plain_bits(const std::uint8_t* p, const Avx2Nibbles& t) {
  const __m256i v = load32(p);
  const __m256i lo = _mm256_and_si256(v, t.nibble);
  // There is no shift of single bytes, so bits of the neighbouring byte move in and the mask
  // removes them. The mask also keeps the index below 16; a set top bit would make the shuffle
  // return 0.
  const __m256i hi = _mm256_and_si256(_mm256_srli_epi16(v, 4), t.nibble);
  // A byte is a stop when its two table entries share a bit: 0x3C combines lo_a[12] with hi_a[3].
  // One pair of tables thus has eight bits for telling groups of stop bytes apart.
  __m256i stop = _mm256_and_si256(_mm256_shuffle_epi8(t.lo_a, lo), _mm256_shuffle_epi8(t.hi_a, hi));
  // The second pair gives eight more bits, for sets that one pair cannot describe.
  if constexpr (TwoPairs) {
    stop = _mm256_or_si256(
        stop, _mm256_and_si256(_mm256_shuffle_epi8(t.lo_b, lo), _mm256_shuffle_epi8(t.hi_b, hi)));
  }
  // No shared bit means plain, so the result has the opposite sense of a stop mask.
  return mask32(_mm256_cmpeq_epi8(stop, _mm256_setzero_si256()));
}

template <bool TwoPairs>
EOLTOOLS_AVX2 std::size_t avx2_plain_prefix_with(const std::uint8_t* data, std::size_t n,
                                                 const ByteSet& set) {
  const Avx2Nibbles t = load_nibbles(set);
  std::size_t i = 0;
  for (; n - i >= 32; i += 32) {
    const std::uint32_t plain = avx2_plain_bits<TwoPairs>(data + i, t);
    // The nibble tables decide alone here, with no second look as after the SSE2 filter. They must
    // therefore agree exactly with the table used for the tail.
    if (plain != 0xFFFFFFFF) return i + lowest(~plain);
  }
  return i + scalar_plain_prefix(data + i, n - i, set);
}

template <bool TwoPairs>
EOLTOOLS_AVX2 void avx2_stop_masks_with(const std::uint8_t* data, std::size_t chunks,
                                        const ByteSet& set, std::uint64_t* masks) {
  const Avx2Nibbles t = load_nibbles(set);
  for (std::size_t k = 0; k < chunks; ++k, data += 64) {
    // Inverted while still 32 bits wide; inverting lo after widening would set the upper 32 bits
    // of the mask.
    const std::uint32_t lo = ~avx2_plain_bits<TwoPairs>(data, t);
    const std::uint32_t hi = ~avx2_plain_bits<TwoPairs>(data + 32, t);
    masks[k] = static_cast<std::uint64_t>(lo) | (static_cast<std::uint64_t>(hi) << 32);
  }
}

EOLTOOLS_AVX2 void avx2_stop_masks(const std::uint8_t* data, std::size_t chunks, const ByteSet& set,
                                   std::uint64_t* masks) {
  // Chosen once per call, outside the loop. The flag must be set whenever lo_b and hi_b carry
  // stops, since the other version ignores them.
  if (set.nibbles().two_pairs) {
    avx2_stop_masks_with<true>(data, chunks, set, masks);
  } else {
    avx2_stop_masks_with<false>(data, chunks, set, masks);
  }
}

EOLTOOLS_AVX2 std::size_t avx2_plain_prefix(const std::uint8_t* data, std::size_t n,
                                            const ByteSet& set) {
  return set.nibbles().two_pairs ? avx2_plain_prefix_with<true>(data, n, set)
                                 : avx2_plain_prefix_with<false>(data, n, set);
}

EOLTOOLS_AVX2 std::size_t avx2_find_first_of(const std::uint8_t* data, std::size_t n,
                                             AnyOf needles) {
  const __m256i a = _mm256_set1_epi8(static_cast<char>(needles.bytes[0]));
  const __m256i b = _mm256_set1_epi8(static_cast<char>(needles.bytes[1]));
  const __m256i c = _mm256_set1_epi8(static_cast<char>(needles.bytes[2]));
  const __m256i d = _mm256_set1_epi8(static_cast<char>(needles.bytes[3]));
  std::size_t i = 0;
  for (; n - i >= 32; i += 32) {
    const __m256i v = load32(data + i);
    const __m256i hit =
        _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(v, a), _mm256_cmpeq_epi8(v, b)),
                        _mm256_or_si256(_mm256_cmpeq_epi8(v, c), _mm256_cmpeq_epi8(v, d)));
    const std::uint32_t mask = mask32(hit);
    if (mask != 0) return i + lowest(mask);
  }
  // Fewer than 32 bytes are left for the scalar search, and its index is counted from data + i.
  return i + scalar_find_first_of(data + i, n - i, needles);
}

#undef EOLTOOLS_AVX2

}  // namespace

// The order must follow the members of Kernels; their types all differ, so a swap does not
// compile. A const at namespace scope is private to its file by default, and the extern
// declarations in the header are what make these visible to the dispatcher.
const Kernels k_sse2 = {sse2_first_difference, sse2_count_byte, sse2_plain_prefix,
                        sse2_find_first_of, sse2_stop_masks};
const Kernels k_avx2 = {avx2_first_difference, avx2_count_byte, avx2_plain_prefix,
                        avx2_find_first_of, avx2_stop_masks};
// Typed by the aliases in the header, so a body whose signature drifts from the shared one fails
// to compile here.
const DifferenceMasks k_sse2_difference_masks = sse2_difference_masks;
const DifferenceMasks k_avx2_difference_masks = avx2_difference_masks;
const FirstDifferenceCounting k_sse2_first_difference_counting = sse2_first_difference_counting;
const FirstDifferenceCounting k_avx2_first_difference_counting = avx2_first_difference_counting;

}  // namespace scan::detail

#endif
