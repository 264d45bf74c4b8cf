// Every dispatch target of the scanning kernels against a byte-at-a-time
// reference, on seeded inputs whose special bytes sit near the vector
// widths and the block sizes, at odd lengths and misaligned starts.
#include "common/kernels/scan.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tests/support/targets.hpp"

namespace {

using testsupport::name;
using testsupport::TargetGuard;
using testsupport::targets_under_test;

using Bytes = std::vector<std::uint8_t>;
using Table = std::array<bool, 256>;

// Lengths around the 16, 32 and 64-byte steps and the 16 KiB and 64 KiB
// blocks, and a few odd ones.
std::vector<std::size_t> lengths() {
  std::vector<std::size_t> out;
  for (std::size_t base : {std::size_t{0}, std::size_t{16}, std::size_t{32}, std::size_t{64},
                           std::size_t{128}, std::size_t{16384}, std::size_t{65536}}) {
    // The lower bound is clamped because base - 2 is unsigned and would wrap to a huge value for
    // base 0, leaving the loop with nothing to do. Base 0 gives 0, 1 and 2; base 16 gives 14 to
    // 18.
    for (std::size_t length = base < 2 ? 0 : base - 2; length <= base + 2; ++length)
      out.push_back(length);
  }
  for (std::size_t odd : {3, 7, 45, 99, 257, 1001, 8191, 8193, 40001}) out.push_back(odd);
  return out;
}

// Positions where a special byte goes in an input of LENGTH: the ends of
// the vector steps, of the blocks, and a random one.
std::vector<std::size_t> positions(std::size_t length, std::mt19937& random) {
  std::vector<std::size_t> out;
  // For length 0 or 1 the last entries wrap to huge values, and the p < length test drops them
  // together with the fixed positions that lie past the end. Positions can repeat: length 17
  // yields 15 and 16 twice. A caller must therefore work out its expected result from the finished
  // bytes, not from the list of positions.
  for (std::size_t p :
       {std::size_t{0}, std::size_t{1}, std::size_t{15}, std::size_t{16}, std::size_t{31},
        std::size_t{32}, std::size_t{33}, std::size_t{63}, std::size_t{64}, std::size_t{16383},
        std::size_t{16384}, std::size_t{65535}, length - 1, length - 2}) {
    if (p < length) out.push_back(p);
  }
  // The guard avoids a remainder by zero, so an empty input gets no positions at all and the loops
  // over them do nothing.
  if (length > 0) out.push_back(random() % length);
  return out;
}

constexpr std::size_t k_misalign = 3;  // starts at offsets 0 to 2 of a buffer

// DATA shifted by OFFSET into a fresh buffer, so that loads start misaligned.
Bytes shifted(const Bytes& data, std::size_t offset) {
  // The filler comes first, so the payload starts at data() + offset and callers must add the same
  // offset to the pointer they pass. The vector ends with the last payload byte, without any
  // padding elements after it.
  Bytes out(offset, 0xA5);
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// The sets the engines scan with, and two that stress the derived forms.
struct NamedSet {
  std::string name;
  // Indexed by byte value: true means a scan passes over the byte, false means it stops there.
  Table plain;
};

// Bytes outside 0x20 to 0x7E stay false, so control bytes, 0x7F and the high half are stops
// without being listed. The stops are cleared after the range is set, since the other order would
// turn them back on. The cast to an unsigned byte keeps a char of 0x80 or above from becoming a
// negative index.
Table printable_except(std::string_view stops) {
  Table t{};
  for (int b = 0x20; b <= 0x7E; ++b) t[static_cast<std::size_t>(b)] = true;
  for (char c : stops) t[static_cast<std::uint8_t>(c)] = false;
  return t;
}

// Starts from the printable bytes and adds five control bytes, plus 0x7F to 0xFF unless seven_bit
// is set. With (false, false) that is 95 + 5 + 129 = 229 plain bytes and 27 stops; with (true,
// true) '=' is lost as well, leaving 99 plain and 157 stops.
Table converter_plain(bool seven_bit, bool equal) {
  Table t = printable_except(equal ? "=" : "");
  for (int b : {0x04, 0x07, 0x08, 0x09, 0x0C}) t[static_cast<std::size_t>(b)] = true;
  if (!seven_bit) {
    for (int b = 0x7F; b < 256; ++b) t[static_cast<std::size_t>(b)] = true;
  }
  return t;
}

// The last two sets are the extremes: one has no plain byte and the other has no stop byte. Tests
// that pick bytes from a set must cope with either list being empty.
std::vector<NamedSet> sets() {
  std::vector<NamedSet> out;
  out.push_back({"listing", printable_except("^")});
  out.push_back({"listing_compat", printable_except("^!&*?[]")});
  Table decoder;
  decoder.fill(true);
  for (int b : {0x5E, 0x0A, 0x0D, 0x1A}) decoder[static_cast<std::size_t>(b)] = false;
  out.push_back({"decoder", decoder});
  out.push_back({"convert", converter_plain(false, false)});
  out.push_back({"convert_7bit_equal", converter_plain(true, true)});
  // The fixed seed gives the same table on each run, so a failure on this set can be reproduced.
  std::mt19937 random(5);
  Table scattered;
  for (auto& b : scattered) b = random() % 3 != 0;  // more than 8 row patterns
  out.push_back({"scattered", scattered});
  Table none{};
  out.push_back({"none_plain", none});
  Table all;
  all.fill(true);
  out.push_back({"all_plain", all});
  return out;
}

// The offset is an index into the buffer, while the result counts from that offset, as the
// kernel's does. With offset 2 and the first stop at buffer index 18 it returns 16; with no stop
// it returns the payload length.
std::size_t reference_plain_prefix(const Bytes& data, std::size_t offset, const Table& plain) {
  std::size_t i = offset;
  while (i < data.size() && plain[data[i]]) ++i;
  return i - offset;
}

TEST(Scan, GuardPinsATargetAndRestoresTheBest) {
  const std::vector<simd::Target>& targets = targets_under_test();
  // This has to be an ASSERT, because front() below is undefined on an empty vector.
  ASSERT_FALSE(targets.empty());
  const simd::Target best = simd::active_target();
  EXPECT_EQ(targets.front(), best);
  for (const simd::Target target : targets) {
    {
      // The inner braces end the guard's life before the check that follows them, which is what
      // makes that check see the restored target.
      TargetGuard guard(target);
      EXPECT_EQ(target, simd::active_target()) << name(target);
    }
    EXPECT_EQ(best, simd::active_target()) << name(target);
  }
}

TEST(Scan, PlainPrefixMatchesReference) {
  std::mt19937 random(17);
  for (const NamedSet& set : sets()) {
    // One set, built before any guard is in place, is handed to all the targets, so its derived
    // form has to suit each of them.
    const scan::ByteSet byte_set(set.plain);
    std::vector<std::uint8_t> plain_bytes;
    std::vector<std::uint8_t> stop_bytes;
    for (int b = 0; b < 256; ++b) {
      (set.plain[static_cast<std::size_t>(b)] ? plain_bytes : stop_bytes)
          .push_back(static_cast<std::uint8_t>(b));
    }
    for (std::size_t length : lengths()) {
      // Plain bytes, with every stop byte once at one of the positions, or none.
      Bytes data(length);
      // With no plain byte to choose from, the data is filled with 0, which is a stop in that set,
      // so the expected prefix is 0 for any nonempty input. The test also avoids a remainder by
      // zero.
      for (auto& b : data) {
        b = plain_bytes.empty() ? 0 : plain_bytes[random() % plain_bytes.size()];
      }
      std::vector<Bytes> inputs{data};
      for (std::size_t at : positions(length, random)) {
        // Every stop byte on short inputs, a sample of them on long ones.
        const unsigned stride = length > 1000 ? 31 : 7;
        // The index moves on by 1 to 7 entries for lengths up to 1000 and by 1 to 31 above that,
        // so the stop bytes are sampled and the first one is used at each position. A set without
        // stops skips the loop and leaves just the unmodified data.
        for (std::size_t s = 0; s < stop_bytes.size(); s += 1 + random() % stride) {
          Bytes with = data;
          with[at] = stop_bytes[s];
          inputs.push_back(with);
        }
      }
      for (const Bytes& input : inputs) {
        for (std::size_t offset = 0; offset < k_misalign; ++offset) {
          const Bytes buffer = shifted(input, offset);
          const std::size_t expected = reference_plain_prefix(buffer, offset, set.plain);
          for (const simd::Target p : targets_under_test()) {
            // A failed ASSERT_EQ returns from the test function at once. The guard's destructor
            // still runs then, so the pinned target does not leak into later tests.
            const TargetGuard guard(p);
            ASSERT_EQ(expected, scan::plain_prefix(buffer.data() + offset, length, byte_set))
                << name(p) << " set " << set.name << " length " << length << " offset " << offset;
          }
        }
      }
    }
  }
}

TEST(Scan, StopMasksMatchReference) {
  std::mt19937 random(19);
  for (const NamedSet& set : sets()) {
    const scan::ByteSet byte_set(set.plain);
    for (std::size_t chunks :
         {std::size_t{1}, std::size_t{2}, std::size_t{5}, std::size_t{256}, std::size_t{1024}}) {
      // Mostly plain or mostly stops, or any byte, so that every mask
      // shape comes up: none, one, a few or all bits set.
      for (unsigned bias : {0U, 1U, 2U}) {
        // The kernel is given a count of 64-byte chunks and not a byte length, so there is no
        // partial chunk to cover here.
        Bytes data(chunks * 64);
        for (auto& b : data) {
          // Bias 0 draws again until the byte is plain and bias 1 until it is a stop, while bias 2
          // takes the first draw. The one-in-16 way out lets some bytes of the other kind through,
          // and it also ends the loop for sets that lack the wanted kind: bias 0 on none_plain
          // would otherwise spin forever.
          do {
            b = static_cast<std::uint8_t>(random());
          } while (bias < 2 && set.plain[b] != (bias == 0) && random() % 16 != 0);
        }
        for (std::size_t offset = 0; offset < k_misalign; ++offset) {
          const Bytes buffer = shifted(data, offset);
          std::vector<std::uint64_t> expected(chunks);
          for (std::size_t i = 0; i < data.size(); ++i) {
            // Byte i maps to bit i % 64 of word i / 64, lowest bit first: byte 70 is bit 6 of word
            // 1. The one being shifted must be 64 bits wide, as the shift goes up to 63.
            if (!set.plain[data[i]]) expected[i / 64] |= std::uint64_t{1} << (i % 64);
          }
          for (const simd::Target p : targets_under_test()) {
            const TargetGuard guard(p);
            // The nonzero fill shows whether the kernel stores each word outright; merging bits
            // into the old contents, or skipping a word, would leave traces of the pattern.
            std::vector<std::uint64_t> got(chunks, 0x5A5A);
            scan::stop_masks(buffer.data() + offset, chunks, byte_set, got.data());
            ASSERT_EQ(expected, got) << name(p) << " set " << set.name << " chunks " << chunks
                                     << " bias " << bias << " offset " << offset;
          }
        }
      }
    }
  }
}

TEST(Scan, FirstDifferenceMatchesReference) {
  std::mt19937 random(23);
  for (std::size_t length : lengths()) {
    Bytes a(length);
    for (auto& b : a) b = static_cast<std::uint8_t>(random());
    // The first candidate is an identical copy, for which the expected answer is the full length.
    std::vector<Bytes> others{a};
    for (std::size_t at : positions(length, random)) {
      Bytes b = a;
      // Flipping a single bit guarantees that the byte differs, which a fresh random byte would
      // not, and it checks that a difference in any one bit is noticed.
      b[at] = static_cast<std::uint8_t>(b[at] ^ (1U << (random() % 8)));
      if (at + 5 < length)
        b[at + 5] = static_cast<std::uint8_t>(~b[at + 5]);  // later ones do not count
      others.push_back(b);
    }
    for (const Bytes& b : others) {
      std::size_t expected = 0;
      while (expected < length && a[expected] == b[expected]) ++expected;
      for (std::size_t offset = 0; offset < k_misalign; ++offset) {
        // The two inputs misaligned differently from each other.
        const Bytes x = shifted(a, offset);
        // The offsets pair up as 0 with 1, 1 with 2 and 2 with 0, so x and y never share one. The
        // pointer passed for y must repeat the same expression.
        const Bytes y = shifted(b, (offset + 1) % k_misalign);
        for (const simd::Target p : targets_under_test()) {
          const TargetGuard guard(p);
          ASSERT_EQ(expected, scan::first_difference(x.data() + offset,
                                                     y.data() + (offset + 1) % k_misalign, length))
              << name(p) << " length " << length << " offset " << offset;
        }
      }
    }
  }
}

TEST(Scan, FirstDifferenceCountingMatchesReference) {
  std::mt19937 random(31);
  for (std::size_t length : lengths()) {
    // Every byte the counted one fills the 8-bit lane counters; the lanes
    // are summed every 254 vectors: 4064, 8128 or 16256 bytes.
    for (unsigned one_in : {64U, 2U, 1U}) {
      Bytes a(length);
      // With one_in at 1 each byte is a newline. Otherwise the random bytes add a few newlines of
      // their own, so the count is taken from the data and not from the ratio.
      for (auto& b : a) b = random() % one_in == 0 ? '\n' : static_cast<std::uint8_t>(random());
      std::vector<Bytes> others{a};
      std::vector<std::size_t> at = positions(length, random);
      // These put the first difference just before, on and just after each summing point, where a
      // count still held in the lanes could be lost or added twice.
      for (std::size_t p : {4063, 4064, 4065, 8127, 8128, 8129, 16255, 16256, 16257}) {
        if (p < length) at.push_back(p);
      }
      for (std::size_t p : at) {
        Bytes b = a;
        b[p] = static_cast<std::uint8_t>(b[p] ^ (1U << (random() % 8)));
        if (p + 5 < length) b[p + 5] = static_cast<std::uint8_t>(~b[p + 5]);
        others.push_back(b);
      }
      for (const Bytes& b : others) {
        std::size_t expected = 0;
        std::size_t count = 0;
        // The count covers the equal prefix and leaves out the differing byte, even if that is a
        // newline in a. If a starts with two newlines and b differs at index 1, the result is at 1
        // and count 1.
        for (; expected < length && a[expected] == b[expected]; ++expected)
          count += a[expected] == '\n' ? 1 : 0;
        for (std::size_t offset = 0; offset < k_misalign; ++offset) {
          const Bytes x = shifted(a, offset);
          const Bytes y = shifted(b, (offset + 1) % k_misalign);
          for (const simd::Target p : targets_under_test()) {
            const TargetGuard guard(p);
            const scan::CountedDifference got = scan::first_difference_counting(
                x.data() + offset, y.data() + (offset + 1) % k_misalign, length, '\n');
            ASSERT_EQ(expected, got.at) << name(p) << " length " << length << " offset " << offset;
            ASSERT_EQ(count, got.count) << name(p) << " length " << length << " offset " << offset;
          }
        }
      }
    }
  }
}

TEST(Scan, DifferenceMasksMatchReference) {
  std::mt19937 random(37);
  for (std::size_t length : lengths()) {
    Bytes a(length);
    for (auto& b : a) b = static_cast<std::uint8_t>(random());
    // No difference, sparse ones at the block ends and elsewhere, and many.
    std::vector<Bytes> others{a};
    // All positions are flipped in this one input, unlike the tests above that build an input per
    // position. A position listed twice is flipped back, which does no harm because the expected
    // masks come from comparing the final bytes.
    Bytes sparse = a;
    for (std::size_t p : positions(length, random))
      sparse[p] = static_cast<std::uint8_t>(~sparse[p]);
    others.push_back(sparse);
    for (unsigned one_in : {2U, 1U}) {
      Bytes b = a;
      // The XOR mask is never zero, so a chosen byte really changes: one_in 1 makes all bytes
      // differ and fills the masks, and 2 changes about half of them.
      for (auto& x : b)
        x = random() % one_in == 0 ? static_cast<std::uint8_t>(x ^ (1U << (random() % 8))) : x;
      others.push_back(b);
    }
    // Rounds up so that a partial block gets a word of its own: length 66 needs 2 words, length 0
    // needs none.
    const std::size_t words = (length + 63) / 64;
    for (const Bytes& b : others) {
      std::vector<std::uint64_t> expected(words + 1, 0x5A5A);  // one past the end stays as it was
      std::fill_n(expected.begin(), words, 0);
      // Bits beyond the length stay clear in the last word. For length 66, word 1 can have just
      // bits 0 and 1 set, and the kernel must leave the other 62 at zero.
      for (std::size_t i = 0; i < length; ++i) {
        if (a[i] != b[i]) expected[i / 64] |= std::uint64_t{1} << (i % 64);
      }
      for (std::size_t offset = 0; offset < k_misalign; ++offset) {
        const Bytes x = shifted(a, offset);
        const Bytes y = shifted(b, (offset + 1) % k_misalign);
        for (const simd::Target p : targets_under_test()) {
          const TargetGuard guard(p);
          std::vector<std::uint64_t> got(words + 1, 0x5A5A);
          scan::difference_masks(x.data() + offset, y.data() + (offset + 1) % k_misalign, length,
                                 got.data());
          ASSERT_EQ(expected, got) << name(p) << " length " << length << " offset " << offset;
        }
      }
    }
  }
}

TEST(Scan, CountByteMatchesReference) {
  std::mt19937 random(29);
  for (std::size_t length : lengths()) {
    for (std::uint8_t byte : {std::uint8_t{'\n'}, std::uint8_t{0x00}, std::uint8_t{0xFF}}) {
      // Sparse, dense and every byte: the last fills the 8-bit lane counters.
      for (unsigned one_in : {64U, 2U, 1U}) {
        Bytes data(length);
        for (auto& b : data)
          b = random() % one_in == 0 ? byte : static_cast<std::uint8_t>(random());
        for (std::size_t offset = 0; offset < k_misalign; ++offset) {
          const Bytes buffer = shifted(data, offset);
          std::size_t expected = 0;
          // Counting from the finished buffer includes the random bytes that happen to equal the
          // counted one, and starting at offset leaves out the filler.
          for (std::size_t i = 0; i < length; ++i) expected += buffer[offset + i] == byte ? 1 : 0;
          for (const simd::Target p : targets_under_test()) {
            const TargetGuard guard(p);
            ASSERT_EQ(expected, scan::count_byte(buffer.data() + offset, length, byte))
                << name(p) << " length " << length << " byte " << int{byte} << " one in " << one_in;
          }
        }
      }
    }
  }
}

TEST(Scan, AnyOfMasksMatchReference) {
  std::mt19937 random(37);
  const std::vector<scan::AnyOf> needle_sets{scan::AnyOf(0), scan::AnyOf('^', '\n', '\r'),
                                             scan::AnyOf('^', '\n', '\r', 0x1A)};
  for (const scan::AnyOf& needles : needle_sets) {
    // Comparing with all four slots keeps the reference in step with whatever the constructor
    // stored in the slots that were not given.
    const auto is_needle = [&](std::uint8_t b) {
      return b == needles.bytes[0] || b == needles.bytes[1] || b == needles.bytes[2] ||
             b == needles.bytes[3];
    };
    for (std::size_t length : lengths()) {
      // Dense needles, sparse ones, and none but at the chosen positions.
      for (int density : {2, 16, 0}) {
        Bytes input(length);
        // Density 0 must be tested before the remainder is taken. Needles can still turn up among
        // the random bytes, so the expected masks are built from the input itself.
        for (auto& b : input) {
          b = density > 0 && random() % density == 0 ? needles.bytes[random() % 4]
                                                     : static_cast<std::uint8_t>(random());
        }
        for (std::size_t at : positions(length, random)) input[at] = needles.bytes[random() % 4];
        const std::size_t blocks = (length + 63) / 64;
        // The extra last word is compared too, so a nonzero store past the final block fails the
        // test.
        std::vector<std::uint64_t> expected(blocks + 1, 0);
        for (std::size_t i = 0; i < length; ++i) {
          if (is_needle(input[i])) expected[i / 64] |= std::uint64_t{1} << (i % 64);
        }
        for (std::size_t offset = 0; offset < k_misalign; ++offset) {
          const Bytes buffer = shifted(input, offset);
          for (const simd::Target p : targets_under_test()) {
            const TargetGuard guard(p);
            // The word past the last block stays as it was.
            std::vector<std::uint64_t> got(blocks + 1, 0);
            scan::any_of_masks(buffer.data() + offset, length, needles, got.data());
            ASSERT_EQ(expected, got) << name(p) << " length " << length << " offset " << offset;
          }
        }
      }
    }
  }
}

}  // namespace
