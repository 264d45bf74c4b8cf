/*
 * Searches, compares and counts bytes through kernels that exist in a portable form and, on
 * x86-64, in SSE2 and AVX2 forms. ByteSet prepares one set of plain bytes in three shapes: a
 * lookup table, nibble tables and a range filter. Calls without a path use the process-wide
 * choice, which the first of them makes from what the processor supports and set_path() can
 * change. Calls with a path go straight to that path's kernels and do not check support, so the
 * caller has to ask supported() first.
 */
#include "common/scan.hpp"

#include <atomic>
#include <bit>
#include <cstring>

#include "common/scan_kernels.hpp"

namespace scan {

// Bytes that are not plain are stop bytes. The table holds exactly 1 or 0, which
// scalar_stop_masks() relies on when it shifts the entries into a mask.
ByteSet::ByteSet(const std::array<bool, 256>& plain) {
  for (std::size_t b = 0; b < 256; ++b) plain_[b] = plain[b] ? 1 : 0;

  // Nibble tables: one bit for each distinct pattern of stop bytes in a row.
  std::array<std::uint16_t, 16> patterns{};
  // There are 16 rows, so at most 16 distinct patterns, which fit the eight bits of two table
  // pairs.
  std::size_t pattern_count = 0;
  for (std::size_t hi = 0; hi < 16; ++hi) {
    std::uint16_t row = 0;
    for (std::size_t lo = 0; lo < 16; ++lo) {
      if (!plain[hi * 16 + lo]) row = static_cast<std::uint16_t>(row | (1U << lo));
    }
    // A row without stop bytes keeps 0 in both high tables, so no low nibble can match it.
    if (row == 0) continue;
    std::size_t k = 0;
    while (k < pattern_count && patterns[k] != row) ++k;
    // Rows with the same pattern share one bit. If the stop bytes are 0x0A and 0x1A, rows 0 and 1
    // both have pattern 0x0400 and both use bit 0.
    if (k == pattern_count) patterns[pattern_count++] = row;
    auto& hi_table = k < 8 ? nibbles_.hi_a : nibbles_.hi_b;
    const auto bit = static_cast<std::uint8_t>(1U << (k % 8));
    hi_table[hi] = bit;
    for (std::size_t lo = 0; lo < 16; ++lo) {
      auto& lo_table = k < 8 ? nibbles_.lo_a : nibbles_.lo_b;
      // A byte is a stop byte when the high and low entries of one pair share a bit. For 0x0A
      // alone, hi_a[0] and lo_a[10] are both 1, while lo_a[11] is 0, so 0x0B is plain.
      if (row & (1U << lo)) lo_table[lo] = static_cast<std::uint8_t>(lo_table[lo] | bit);
    }
  }
  // With eight patterns or fewer the second pair stays empty and need not be looked at.
  nibbles_.two_pairs = pattern_count > 8;

  // Filter: the range holding the most plain bytes with at most 8 stop
  // bytes inside, the fewest stop bytes breaking a tie.
  std::size_t best_plain = 0;
  // One more than a range may hold, so the first range tried is taken even when it has no plain
  // byte.
  std::size_t best_stops = 9;
  filter_.low = 0;
  filter_.high = 0;
  for (std::size_t low = 0; low < 256; ++low) {
    std::size_t in_plain = 0;
    std::size_t stops = 0;
    for (std::size_t high = low; high < 256; ++high) {
      if (plain[high]) {
        ++in_plain;
      } else if (++stops > 8) {
        break;
      }
      // Only a strictly better range replaces the last one, so among equals the lowest start and
      // then the shortest range stays.
      if (in_plain > best_plain || (in_plain == best_plain && stops < best_stops)) {
        best_plain = in_plain;
        best_stops = stops;
        filter_.low = static_cast<std::uint8_t>(low);
        filter_.high = static_cast<std::uint8_t>(high);
      }
    }
  }
  std::size_t count = 0;
  // The counter is wider than a byte, so the loop also ends when the range reaches 255.
  for (std::size_t b = filter_.low; b <= filter_.high; ++b) {
    if (!plain[b]) filter_.exceptions[count++] = static_cast<std::uint8_t>(b);
  }
  filter_.exception_count = static_cast<std::uint8_t>(count);
  // Padding may flag plain bytes, which only sends a block to the table.
  const auto pad = count > 0 ? filter_.exceptions[0] : static_cast<std::uint8_t>(filter_.low - 1);
  for (std::size_t i = count; i < filter_.exceptions.size(); ++i) filter_.exceptions[i] = pad;
}

namespace detail {

std::size_t scalar_first_difference(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) {
  std::size_t i = 0;
  // Only in little-endian order is the lowest differing bit in the first differing byte. If bytes
  // 0 and 1 agree and byte 2 differs, that bit is one of 16 to 23, and dividing by 8 gives 2.
  if constexpr (std::endian::native == std::endian::little) {
    for (; n - i >= 8; i += 8) {
      std::uint64_t x;
      // Copied with memcpy() because the inputs may lie at any alignment.
      std::uint64_t y;
      std::memcpy(&x, a + i, 8);
      std::memcpy(&y, b + i, 8);
      if (x != y) return i + static_cast<std::size_t>(std::countr_zero(x ^ y) / 8);
    }
  }
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

std::size_t scalar_count_byte(const std::uint8_t* data, std::size_t n, std::uint8_t byte) {
  std::size_t total = 0;
  for (std::size_t i = 0; i < n; ++i) total += data[i] == byte ? 1 : 0;
  return total;
}

// Gives the index of the first stop byte, or n when there is none. The last one to three bytes are
// left to the closing loop, so nothing past n is read.
std::size_t scalar_plain_prefix(const std::uint8_t* data, std::size_t n, const ByteSet& set) {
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

// Four needles are compared each time, so a caller with fewer has to fill the rest with a repeated
// one. The result is n when none occurs.
std::size_t scalar_find_first_of(const std::uint8_t* data, std::size_t n, AnyOf needles) {
  const auto [a, b, c, d] = needles.bytes;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t x = data[i];
    if (x == a || x == b || x == c || x == d) return i;
  }
  return n;
}

CountedDifference scalar_first_difference_counting(const std::uint8_t* a, const std::uint8_t* b,
                                                   std::size_t n, std::uint8_t byte) {
  // The count covers only the equal bytes before the difference, not the differing byte itself.
  // For equal inputs that is all n bytes.
  const std::size_t at = scalar_first_difference(a, b, n);
  return {at, scalar_count_byte(a, at, byte)};
}

void scalar_difference_masks(const std::uint8_t* a, const std::uint8_t* b, std::size_t n,
                             std::uint64_t* masks) {
  // One mask is written for each begun block of 64, so MASKS needs room for n / 64 rounded up.
  // With n = 70 the second mask uses bits 0 to 5 and the others stay 0. With n = 0 nothing is
  // written.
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

// Reads whole chunks of 64 bytes, so the caller deals with a shorter rest itself. Bit j of a mask
// stands for byte j of its chunk.
void scalar_stop_masks(const std::uint8_t* data, std::size_t chunks, const ByteSet& set,
                       std::uint64_t* masks) {
  const std::uint8_t* const plain = set.table();
  for (std::size_t k = 0; k < chunks; ++k, data += 64) {
    std::uint64_t mask = 0;
    // Eight bytes at a time, in independent pieces the processor can overlap.
    for (std::size_t j = 0; j < 64; j += 8) {
      const std::uint8_t* const d = data + j;
      // The table gives a 1 for plain, so the gathered bits are inverted. If only d[3] is a stop
      // byte, 0xF7 turns into 0x08.
      const unsigned stops =
          (plain[d[0]] | plain[d[1]] << 1 | plain[d[2]] << 2 | plain[d[3]] << 3 | plain[d[4]] << 4 |
           plain[d[5]] << 5 | plain[d[6]] << 6 | plain[d[7]] << 7) ^
          0xFFU;
      mask |= static_cast<std::uint64_t>(stops) << j;
    }
    masks[k] = mask;
  }
}

// The initializers go by position and must keep the order of the members of Kernels. The
// difference masks and the counting comparison are not in this table and are chosen by path
// further down.
const Kernels k_scalar = {scalar_first_difference, scalar_count_byte, scalar_plain_prefix,
                          scalar_find_first_of, scalar_stop_masks};

}  // namespace detail

namespace {

const detail::Kernels& kernels_of(Path path) {
#if defined(__x86_64__)
  if (path == Path::avx2) return detail::k_avx2;
  if (path == Path::sse2) return detail::k_sse2;
#endif
  (void)path;
  // Elsewhere than on x86-64 every path ends up here.
  return detail::k_scalar;
}

// Null until the first choice. The path beside it starts as scalar, which means nothing until
// then.
std::atomic<const detail::Kernels*> g_active{nullptr};
std::atomic<Path> g_active_path{Path::scalar};

const detail::Kernels& active() {
  const detail::Kernels* k = g_active.load(std::memory_order_relaxed);
  if (k == nullptr) {
    // set_path() cannot refuse here, as best_path() names only supported paths, so the pointer
    // read next is set.
    set_path(best_path());
    k = g_active.load(std::memory_order_relaxed);
  }
  return *k;
}

}  // namespace

bool supported(Path path) {
  switch (path) {
    case Path::scalar:
      return true;
#if defined(__x86_64__)
    case Path::sse2:
      // SSE2 belongs to every x86-64 processor, while AVX2 has to be asked for at run time.
      return true;
    case Path::avx2:
      return __builtin_cpu_supports("avx2") != 0;
#else
    case Path::sse2:
    case Path::avx2:
      return false;
#endif
  }
  return false;
}

Path best_path() {
  if (supported(Path::avx2)) return Path::avx2;
  if (supported(Path::sse2)) return Path::sse2;
  return Path::scalar;
}

Path active_path() {
  // Called for its effect: it makes the choice if there is none yet. Without it the initial scalar
  // would be reported.
  active();
  return g_active_path.load(std::memory_order_relaxed);
}

// A path that is not supported leaves the earlier choice in force. Later calls in the whole
// process use the new one, not just those of this thread.
bool set_path(Path path) {
  if (!supported(path)) return false;
  g_active_path.store(path, std::memory_order_relaxed);
  g_active.store(&kernels_of(path), std::memory_order_relaxed);
  return true;
}

std::size_t first_difference(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) {
  return active().first_difference(a, b, n);
}
std::size_t count_byte(const std::uint8_t* data, std::size_t n, std::uint8_t byte) {
  return active().count_byte(data, n, byte);
}
std::size_t plain_prefix(const std::uint8_t* data, std::size_t n, const ByteSet& set) {
  return active().plain_prefix(data, n, set);
}
std::size_t find_first_of(const std::uint8_t* data, std::size_t n, AnyOf needles) {
  return active().find_first_of(data, n, needles);
}

void difference_masks(Path path, const std::uint8_t* a, const std::uint8_t* b, std::size_t n,
                      std::uint64_t* masks) {
#if defined(__x86_64__)
  if (path == Path::avx2) return detail::k_avx2_difference_masks(a, b, n, masks);
  if (path == Path::sse2) return detail::k_sse2_difference_masks(a, b, n, masks);
#endif
  (void)path;
  detail::scalar_difference_masks(a, b, n, masks);
}
void difference_masks(const std::uint8_t* a, const std::uint8_t* b, std::size_t n,
                      std::uint64_t* masks) {
  // Goes by the active path because this kernel is not in the table that active() gives.
  difference_masks(active_path(), a, b, n, masks);
}

CountedDifference first_difference_counting(Path path, const std::uint8_t* a, const std::uint8_t* b,
                                            std::size_t n, std::uint8_t byte) {
#if defined(__x86_64__)
  if (path == Path::avx2) return detail::k_avx2_first_difference_counting(a, b, n, byte);
  if (path == Path::sse2) return detail::k_sse2_first_difference_counting(a, b, n, byte);
#endif
  (void)path;
  return detail::scalar_first_difference_counting(a, b, n, byte);
}
CountedDifference first_difference_counting(const std::uint8_t* a, const std::uint8_t* b,
                                            std::size_t n, std::uint8_t byte) {
  return first_difference_counting(active_path(), a, b, n, byte);
}

std::size_t first_difference(Path path, const std::uint8_t* a, const std::uint8_t* b,
                             std::size_t n) {
  return kernels_of(path).first_difference(a, b, n);
}
std::size_t count_byte(Path path, const std::uint8_t* data, std::size_t n, std::uint8_t byte) {
  return kernels_of(path).count_byte(data, n, byte);
}
std::size_t plain_prefix(Path path, const std::uint8_t* data, std::size_t n, const ByteSet& set) {
  return kernels_of(path).plain_prefix(data, n, set);
}
std::size_t find_first_of(Path path, const std::uint8_t* data, std::size_t n, AnyOf needles) {
  return kernels_of(path).find_first_of(data, n, needles);
}

void stop_masks(const std::uint8_t* data, std::size_t chunks, const ByteSet& set,
                std::uint64_t* masks) {
  active().stop_masks(data, chunks, set, masks);
}
void stop_masks(Path path, const std::uint8_t* data, std::size_t chunks, const ByteSet& set,
                std::uint64_t* masks) {
  kernels_of(path).stop_masks(data, chunks, set, masks);
}

}  // namespace scan
