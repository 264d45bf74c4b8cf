// Throughput of the scanning kernels on each dispatch target, in MB/s:
//   build/bench/bin/scan_bench
// "long" inputs hold no stop byte, so one call scans the whole buffer;
// "lines" inputs are text with a line end every 20 to 100 bytes, scanned
// call after call from one stop byte to the next.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "bench/bench_data.hpp"
#include "common/kernels/scan.hpp"

namespace {

constexpr std::size_t k_size = 1 << 20;  // in the second-level cache

using Bytes = std::vector<std::uint8_t>;

const Bytes& printable_data() {
  static const Bytes data = [] {
    Bytes out(k_size);
    std::mt19937 random(3);
    for (auto& b : out) b = static_cast<std::uint8_t>(0x20 + random() % 94);  // no '~', '^' below
    for (auto& b : out) b = b == '^' ? 'x' : b;
    return out;
  }();
  return data;
}

const Bytes& text_lines() {
  static const Bytes data = bench_data::crlf_text(k_size);
  return data;
}

scan::ByteSet listing_set() {
  std::array<bool, 256> plain{};
  for (int b = 0x20; b <= 0x7E; ++b) plain[static_cast<std::size_t>(b)] = b != '^';
  return scan::ByteSet(plain);
}

// A set with more than 8 distinct row patterns, which takes both table pairs.
scan::ByteSet scattered_set() {
  std::array<bool, 256> plain{};
  std::mt19937 random(5);
  for (auto& b : plain) b = random() % 3 != 0;
  for (int b = 0x20; b <= 0x7E; ++b) plain[static_cast<std::size_t>(b)] = b != '^';
  return scan::ByteSet(plain);
}

void done(benchmark::State& state, std::size_t bytes) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void first_difference(benchmark::State& state) {
  const bench_data::PinnedTarget pinned(state, static_cast<int>(state.range(0)));
  const Bytes& a = printable_data();
  const Bytes b = a;
  for (auto _ : state)
    benchmark::DoNotOptimize(scan::first_difference(a.data(), b.data(), a.size()));
  done(state, a.size());
}

void first_difference_counting(benchmark::State& state) {
  const bench_data::PinnedTarget pinned(state, static_cast<int>(state.range(0)));
  const Bytes& a = text_lines();
  const Bytes b = a;
  for (auto _ : state) {
    benchmark::DoNotOptimize(scan::first_difference_counting(a.data(), b.data(), a.size(), '\n'));
  }
  done(state, a.size());
}

// Two inputs differing in one byte of a hundred, as in a -V listing.
void difference_masks(benchmark::State& state) {
  const bench_data::PinnedTarget pinned(state, static_cast<int>(state.range(0)));
  const Bytes& a = printable_data();
  Bytes b = a;
  std::mt19937 random(7);
  for (std::size_t i = 0; i < b.size() / 100; ++i) b[random() % b.size()] ^= 0x40;
  std::vector<std::uint64_t> masks((a.size() + 63) / 64);
  for (auto _ : state) {
    scan::difference_masks(a.data(), b.data(), a.size(), masks.data());
    benchmark::ClobberMemory();
  }
  done(state, a.size());
}

void count_byte(benchmark::State& state) {
  const bench_data::PinnedTarget pinned(state, static_cast<int>(state.range(0)));
  const Bytes& data = text_lines();
  for (auto _ : state) benchmark::DoNotOptimize(scan::count_byte(data.data(), data.size(), '\n'));
  done(state, data.size());
}

void plain_prefix_long(benchmark::State& state, scan::ByteSet (*make)()) {
  const bench_data::PinnedTarget pinned(state, static_cast<int>(state.range(0)));
  const scan::ByteSet set = make();
  const Bytes& data = printable_data();
  for (auto _ : state) benchmark::DoNotOptimize(scan::plain_prefix(data.data(), data.size(), set));
  done(state, data.size());
}

void plain_prefix_lines(benchmark::State& state) {
  const bench_data::PinnedTarget pinned(state, static_cast<int>(state.range(0)));
  const scan::ByteSet set = listing_set();
  const Bytes& data = text_lines();
  for (auto _ : state) {
    for (std::size_t at = 0; at < data.size(); ++at) {
      at += scan::plain_prefix(data.data() + at, data.size() - at, set);
    }
    benchmark::ClobberMemory();
  }
  done(state, data.size());
}

// The stop masks of a listing of random bytes: a stop byte every few bytes.
void any_of_masks(benchmark::State& state) {
  const bench_data::PinnedTarget pinned(state, static_cast<int>(state.range(0)));
  Bytes data(k_size);
  std::mt19937 random(7);
  for (auto& b : data) b = random() % 3 == 0 ? '^' : static_cast<std::uint8_t>(random());
  std::vector<std::uint64_t> masks(k_size / 64);
  for (auto _ : state) {
    scan::any_of_masks(data.data(), data.size(), scan::AnyOf('^', '\n', '\r'), masks.data());
    benchmark::ClobberMemory();
  }
  done(state, data.size());
}

// The conversion's default set over text lines, 64 bytes to a mask.
void stop_masks_lines(benchmark::State& state) {
  const bench_data::PinnedTarget pinned(state, static_cast<int>(state.range(0)));
  std::array<bool, 256> plain{};
  for (int b = 0x20; b < 256; ++b) plain[static_cast<std::size_t>(b)] = true;
  for (int b : {0x04, 0x07, 0x08, 0x09, 0x0C}) plain[static_cast<std::size_t>(b)] = true;
  const scan::ByteSet set(plain);
  const Bytes& data = text_lines();
  std::vector<std::uint64_t> masks(data.size() / 64);
  for (auto _ : state) {
    scan::stop_masks(data.data(), masks.size(), set, masks.data());
    benchmark::ClobberMemory();
  }
  done(state, masks.size() * 64);
}

BENCHMARK(first_difference)->Apply(bench_data::each_target);
BENCHMARK(first_difference_counting)->Apply(bench_data::each_target);
BENCHMARK(difference_masks)->Apply(bench_data::each_target);
BENCHMARK(count_byte)->Apply(bench_data::each_target);
BENCHMARK_CAPTURE(plain_prefix_long, listing, listing_set)->Apply(bench_data::each_target);
BENCHMARK_CAPTURE(plain_prefix_long, scattered, scattered_set)->Apply(bench_data::each_target);
BENCHMARK(plain_prefix_lines)->Apply(bench_data::each_target);
BENCHMARK(any_of_masks)->Apply(bench_data::each_target);
BENCHMARK(stop_masks_lines)->Apply(bench_data::each_target);

}  // namespace

BENCHMARK_MAIN();
