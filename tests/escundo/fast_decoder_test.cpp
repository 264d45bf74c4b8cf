// The decoder's fast paths on every dispatch target against a plain
// byte-at-a-time state machine: the same bytes in the same writes, the
// same results and the same state after every chunk,
// on seeded listings biased toward the bytes that matter and cut into
// chunks of many sizes.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/streams/io.hpp"
#include "escundo/decoder.hpp"
#include "tests/support/decoder_reference.hpp"
#include "tests/support/targets.hpp"

namespace {

using escundo::Decoder;

// Keeps every write apart; refuses every write from the (N+1)th on.
class Recorder final : public common::ByteSink {
 public:
  explicit Recorder(int writes_allowed) : writes_left_(writes_allowed) {}
  int write_all(std::span<const std::uint8_t> bytes) override {
    if (writes_left_ == 0) return ENOSPC;
    if (writes_left_ > 0) --writes_left_;
    writes.emplace_back(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return 0;
  }
  std::vector<std::string> writes;

 private:
  int writes_left_;
};

struct Outcome {
  std::vector<std::string> writes;
  std::vector<bool> results;
  std::vector<Decoder::State> states;
  bool operator==(const Outcome&) const = default;
};

Outcome decode(const std::string& listing, const std::vector<std::size_t>& chunks, bool bytewise,
               int writes_allowed) {
  Decoder decoder;
  testsupport::ReferenceDecoder reference;
  Recorder out(writes_allowed);
  Outcome run;
  std::size_t at = 0;
  for (std::size_t size : chunks) {
    // Each chunk in a buffer of its own, so that reading past it is caught.
    const std::vector<std::uint8_t> chunk(listing.begin() + static_cast<std::ptrdiff_t>(at),
                                          listing.begin() + static_cast<std::ptrdiff_t>(at + size));
    at += size;
    const bool ok = bytewise ? reference.feed(chunk, out) : decoder.feed(chunk, out);
    run.results.push_back(ok);
    run.states.push_back(bytewise ? reference.state() : decoder.state());
    if (!ok) break;
  }
  run.writes = out.writes;
  return run;
}

// Escapes whole and cut, runs of ^, hex digits right and wrong, line
// breaks, 0x1A, the named letters, long plain runs and any byte.
// SPARSE listings are mostly plain runs, as text is; the others mostly
// escapes, as listings of binary data are.
std::string biased_listing(std::mt19937& random, std::size_t size, bool sparse) {
  static constexpr std::string_view k_hot = "^^^^0123456789abcdefABNRTFx\n\n\r\x1a";
  static constexpr std::string_view k_hex = "0123456789abcdef";
  std::string listing;
  while (listing.size() < size) {
    const std::uint32_t r = random();
    switch (sparse && r % 3 != 0 ? 4 : r % 8) {
      case 0:
      case 1:
        listing += '^';
        listing += k_hex[r / 8 % 16];
        listing += k_hex[r / 128 % 16];
        break;
      case 2:
        listing += k_hot[r / 8 % k_hot.size()];
        break;
      case 3:
        listing += static_cast<char>(r >> 8);
        break;
      case 4:
        listing.append(r / 8 % 150, static_cast<char>('A' + r / 2048 % 26));
        break;
      case 5:
        listing.append(r / 8 % 5 + 1, '^');
        break;
      default:
        listing += static_cast<char>(0x20 + r / 8 % 95);
        break;
    }
  }
  listing.resize(size);
  return listing;
}

// Sizes at and around the 64-byte blocks, the decoder's slack and its
// 16 KiB pieces, and the 512-byte chunks of standard input.
std::size_t biased_size(std::mt19937& random) {
  static constexpr std::size_t k_edges[] = {64, 128, 512, 16384, 32768};
  const std::size_t r = random() % 4;
  if (r == 0) return random() % 200;
  if (r == 1) return random() % 40000;
  const std::size_t edge = k_edges[random() % std::size(k_edges)];
  return edge - 3 + random() % 7;
}

std::vector<std::vector<std::size_t>> chunkings(std::size_t size, std::mt19937& random) {
  std::vector<std::vector<std::size_t>> all;
  const auto fixed = [&](std::size_t piece) {
    std::vector<std::size_t> chunks;
    for (std::size_t at = 0; at < size; at += piece) chunks.push_back(std::min(piece, size - at));
    return chunks;
  };
  all.push_back({size});
  for (std::size_t piece : {1, 2, 3, 63, 65, 512, 16385}) {
    if (piece < size) all.push_back(fixed(piece));
  }
  std::vector<std::size_t> varied;
  for (std::size_t at = 0; at < size;) {
    const std::size_t piece =
        std::min<std::size_t>(size - at, random() % 3 == 0 ? random() % 4 : 1 + random() % 700);
    varied.push_back(piece);
    at += piece;
  }
  all.push_back(varied);
  return all;
}

TEST(FastDecoder, MatchesTheStateMachineOnEveryPath) {
  std::mt19937 random(2024);
  for (int round = 0; round < 150; ++round) {
    const std::string listing = biased_listing(random, biased_size(random), round % 3 == 0);
    for (const auto& chunks : chunkings(listing.size(), random)) {
      // A writer that never fails, and one that fails after a few writes.
      for (int writes_allowed : {-1, static_cast<int>(random() % 3)}) {
        const Outcome reference = decode(listing, chunks, true, writes_allowed);
        for (const simd::Target target : testsupport::targets_under_test()) {
          const testsupport::TargetGuard guard(target);
          const Outcome fast = decode(listing, chunks, false, writes_allowed);
          ASSERT_TRUE(reference == fast)
              << "round " << round << ", " << testsupport::name(target) << ", " << listing.size()
              << " bytes in " << chunks.size() << " chunks, writes allowed " << writes_allowed;
        }
      }
    }
  }
}

}  // namespace
