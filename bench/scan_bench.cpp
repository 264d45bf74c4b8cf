// Throughput of the scanning kernels on each dispatch path, in MB/s:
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
#include "common/scan.hpp"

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

// The path of the benchmark's argument, or false when the processor lacks it.
bool take_path(benchmark::State& state, scan::Path& path) {
  path = static_cast<scan::Path>(state.range(0));
  if (scan::supported(path)) return true;
  state.SkipWithError("path not supported here");
  return false;
}

void done(benchmark::State& state, std::size_t bytes) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void first_difference(benchmark::State& state) {
  scan::Path path;
  if (!take_path(state, path)) return;
  const Bytes& a = printable_data();
  const Bytes b = a;
  for (auto _ : state)
    benchmark::DoNotOptimize(scan::first_difference(path, a.data(), b.data(), a.size()));
  done(state, a.size());
}

void first_difference_counting(benchmark::State& state) {
  scan::Path path;
  if (!take_path(state, path)) return;
  const Bytes& a = text_lines();
  const Bytes b = a;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        scan::first_difference_counting(path, a.data(), b.data(), a.size(), '\n'));
  }
  done(state, a.size());
}

// Two inputs differing in one byte of a hundred, as in a -V listing.
void difference_masks(benchmark::State& state) {
  scan::Path path;
  if (!take_path(state, path)) return;
  const Bytes& a = printable_data();
  Bytes b = a;
  std::mt19937 random(7);
  for (std::size_t i = 0; i < b.size() / 100; ++i) b[random() % b.size()] ^= 0x40;
  std::vector<std::uint64_t> masks((a.size() + 63) / 64);
  for (auto _ : state) {
    scan::difference_masks(path, a.data(), b.data(), a.size(), masks.data());
    benchmark::ClobberMemory();
  }
  done(state, a.size());
}

void count_byte(benchmark::State& state) {
  scan::Path path;
  if (!take_path(state, path)) return;
  const Bytes& data = text_lines();
  for (auto _ : state)
    benchmark::DoNotOptimize(scan::count_byte(path, data.data(), data.size(), '\n'));
  done(state, data.size());
}

void plain_prefix_long(benchmark::State& state, scan::ByteSet (*make)()) {
  scan::Path path;
  if (!take_path(state, path)) return;
  const scan::ByteSet set = make();
  const Bytes& data = printable_data();
  for (auto _ : state)
    benchmark::DoNotOptimize(scan::plain_prefix(path, data.data(), data.size(), set));
  done(state, data.size());
}

void plain_prefix_lines(benchmark::State& state) {
  scan::Path path;
  if (!take_path(state, path)) return;
  const scan::ByteSet set = listing_set();
  const Bytes& data = text_lines();
  for (auto _ : state) {
    for (std::size_t at = 0; at < data.size(); ++at) {
      at += scan::plain_prefix(path, data.data() + at, data.size() - at, set);
    }
    benchmark::ClobberMemory();
  }
  done(state, data.size());
}

void find_first_of_long(benchmark::State& state) {
  scan::Path path;
  if (!take_path(state, path)) return;
  const Bytes& data = printable_data();
  const scan::AnyOf needles('^', '\n', '\r', 0x1A);
  for (auto _ : state)
    benchmark::DoNotOptimize(scan::find_first_of(path, data.data(), data.size(), needles));
  done(state, data.size());
}

void find_first_of_lines(benchmark::State& state) {
  scan::Path path;
  if (!take_path(state, path)) return;
  const Bytes& data = text_lines();
  const scan::AnyOf needles('^', '\n', '\r');
  for (auto _ : state) {
    for (std::size_t at = 0; at < data.size(); ++at) {
      at += scan::find_first_of(path, data.data() + at, data.size() - at, needles);
    }
    benchmark::ClobberMemory();
  }
  done(state, data.size());
}

// The stop masks of a listing of random bytes: a stop byte every few bytes.
void any_of_masks(benchmark::State& state) {
  scan::Path path;
  if (!take_path(state, path)) return;
  Bytes data(k_size);
  std::mt19937 random(7);
  for (auto& b : data) b = random() % 3 == 0 ? '^' : static_cast<std::uint8_t>(random());
  std::vector<std::uint64_t> masks(k_size / 64);
  for (auto _ : state) {
    scan::any_of_masks(path, data.data(), data.size(), scan::AnyOf('^', '\n', '\r'), masks.data());
    benchmark::ClobberMemory();
  }
  done(state, data.size());
}

// The conversion's default set over text lines, 64 bytes to a mask.
void stop_masks_lines(benchmark::State& state) {
  scan::Path path;
  if (!take_path(state, path)) return;
  std::array<bool, 256> plain{};
  for (int b = 0x20; b < 256; ++b) plain[static_cast<std::size_t>(b)] = true;
  for (int b : {0x04, 0x07, 0x08, 0x09, 0x0C}) plain[static_cast<std::size_t>(b)] = true;
  const scan::ByteSet set(plain);
  const Bytes& data = text_lines();
  std::vector<std::uint64_t> masks(data.size() / 64);
  for (auto _ : state) {
    scan::stop_masks(path, data.data(), masks.size(), set, masks.data());
    benchmark::ClobberMemory();
  }
  done(state, masks.size() * 64);
}

void each_path(benchmark::internal::Benchmark* b) {
  b->ArgName("path");
  for (scan::Path p : {scan::Path::scalar, scan::Path::sse2, scan::Path::avx2})
    b->Arg(static_cast<int>(p));
}

BENCHMARK(first_difference)->Apply(each_path);
BENCHMARK(first_difference_counting)->Apply(each_path);
BENCHMARK(difference_masks)->Apply(each_path);
BENCHMARK(count_byte)->Apply(each_path);
BENCHMARK_CAPTURE(plain_prefix_long, listing, listing_set)->Apply(each_path);
BENCHMARK_CAPTURE(plain_prefix_long, scattered, scattered_set)->Apply(each_path);
BENCHMARK(plain_prefix_lines)->Apply(each_path);
BENCHMARK(find_first_of_long)->Apply(each_path);
BENCHMARK(find_first_of_lines)->Apply(each_path);
BENCHMARK(any_of_masks)->Apply(each_path);
BENCHMARK(stop_masks_lines)->Apply(each_path);

}  // namespace

BENCHMARK_MAIN();
