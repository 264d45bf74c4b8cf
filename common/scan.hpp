// Byte-scanning kernels for the fast paths of the engines: pure functions
// over memory, each with a scalar, an SSE2 and an AVX2 body. The best body
// the processor runs is picked once, at the first call (AVX2 where
// __builtin_cpu_supports says so, SSE2 on every other x86-64, scalar on
// other architectures); set_path forces one, and every kernel also takes
// the path explicitly so that tests and benchmarks can run each of them.
//
// A ByteSet holds which byte values are "plain" for a scan. It keeps the
// exact 256-entry table and two derived forms:
//   - AVX2: the nibble lookup. Byte b is a stop byte when
//     lo[b & 15] & hi[b >> 4] is not zero; the 16 rows (high nibbles) are
//     grouped by their pattern of stop bytes, one bit per distinct pattern,
//     and a second pair of tables takes patterns 9 to 16, so every set is
//     exact with two or four table lookups per 32 bytes.
//   - SSE2 (no byte shuffle): a filter, "within [low, high] and none of up
//     to 8 exception bytes", that only ever calls a stop byte plain never;
//     where a block of 16 fails it the exact table decides.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace scan {

enum class Path : std::uint8_t { scalar, sse2, avx2 };

// Whether this processor runs PATH; scalar always.
bool supported(Path path);
// The best supported path.
Path best_path();
// The path the kernels without a path argument take.
Path active_path();
// Makes the kernels without a path argument take PATH. Gives false, and
// changes nothing, when PATH is not supported.
bool set_path(Path path);

class ByteSet {
 public:
  // PLAIN[b] tells whether byte value b is plain.
  explicit ByteSet(const std::array<bool, 256>& plain);

  bool plain(std::uint8_t byte) const { return plain_[byte] != 0; }

  // The derived forms, for the kernels.
  struct Nibbles {
    alignas(16) std::array<std::uint8_t, 16> lo_a, hi_a, lo_b, hi_b;
    bool two_pairs;  // more than 8 distinct row patterns: lo_b/hi_b in use
  };
  struct Filter {
    std::uint8_t low, high;                  // the plain range, inclusive
    std::uint8_t exception_count;            // 0 to 8
    std::array<std::uint8_t, 8> exceptions;  // stop bytes within the range, then repeats
  };
  const std::uint8_t* table() const { return plain_.data(); }
  const Nibbles& nibbles() const { return nibbles_; }
  const Filter& filter() const { return filter_; }

 private:
  std::array<std::uint8_t, 256> plain_{};
  Nibbles nibbles_{};
  Filter filter_{};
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

// The index of the first byte where A[0, N) and B[0, N) differ, or N.
std::size_t first_difference(const std::uint8_t* a, const std::uint8_t* b, std::size_t n);
// How many of DATA[0, N) are BYTE.
std::size_t count_byte(const std::uint8_t* data, std::size_t n, std::uint8_t byte);
// The length of the longest prefix of DATA[0, N) whose bytes are all plain
// in SET: the index of the first stop byte, or N.
std::size_t plain_prefix(const std::uint8_t* data, std::size_t n, const ByteSet& set);
// The index of the first of DATA[0, N) that is one of NEEDLES, or N.
std::size_t find_first_of(const std::uint8_t* data, std::size_t n, AnyOf needles);

// Where A[0, N) and B[0, N) first differ (N when nowhere) and how many of
// A before that are BYTE: first_difference and count_byte in one pass.
struct CountedDifference {
  std::size_t at;
  std::size_t count;
};
CountedDifference first_difference_counting(const std::uint8_t* a, const std::uint8_t* b,
                                            std::size_t n, std::uint8_t byte);
CountedDifference first_difference_counting(Path path, const std::uint8_t* a, const std::uint8_t* b,
                                            std::size_t n, std::uint8_t byte);

// For each 64 bytes of A[0, N) and B[0, N), the positions where they differ
// as a mask: bit k of MASKS[i] is set when byte 64 * i + k differs. MASKS
// has room for (N + 63) / 64 words; the bits of a last partial block past N
// are clear. Callers walk the set bits instead of calling per difference.
void difference_masks(const std::uint8_t* a, const std::uint8_t* b, std::size_t n,
                      std::uint64_t* masks);
void difference_masks(Path path, const std::uint8_t* a, const std::uint8_t* b, std::size_t n,
                      std::uint64_t* masks);

// The same on a given path, which must be supported.
std::size_t first_difference(Path path, const std::uint8_t* a, const std::uint8_t* b,
                             std::size_t n);
std::size_t count_byte(Path path, const std::uint8_t* data, std::size_t n, std::uint8_t byte);
std::size_t plain_prefix(Path path, const std::uint8_t* data, std::size_t n, const ByteSet& set);
std::size_t find_first_of(Path path, const std::uint8_t* data, std::size_t n, AnyOf needles);

// Stop masks for loops that step from stop byte to stop byte: for each of
// the ceil(N / 64) blocks of DATA[0, N), bit i of MASKS[k] tells whether
// DATA[64 k + i] is one of NEEDLES; bits past N are zero. (scan_masks.cpp)
void any_of_masks(const std::uint8_t* data, std::size_t n, AnyOf needles, std::uint64_t* masks);
void any_of_masks(Path path, const std::uint8_t* data, std::size_t n, AnyOf needles,
                  std::uint64_t* masks);

// The stop bytes of SET in DATA, 64 bytes to a mask: bit j of MASKS[k] is
// set when DATA[64 k + j] is not plain, for each of the CHUNKS whole
// 64-byte chunks. A caller walks the set bits instead of calling a scan
// once per short run.
void stop_masks(const std::uint8_t* data, std::size_t chunks, const ByteSet& set,
                std::uint64_t* masks);
void stop_masks(Path path, const std::uint8_t* data, std::size_t chunks, const ByteSet& set,
                std::uint64_t* masks);

}  // namespace scan
