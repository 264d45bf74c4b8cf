// Throughput of the byte engines, apart from the file system:
//   build/bench/bench/engines_bench
// The whole programs against their peers are timed by bench/peers.sh.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <random>
#include <span>
#include <vector>

#include "bench/bench_data.hpp"
#include "common/scan.hpp"
#include "duocheck/compare.hpp"
#include "duocheck/position_line.hpp"
#include "eolmend/engine.hpp"
#include "escshow/escape_table.hpp"
#include "escshow/listing.hpp"
#include "escundo/decoder.hpp"
#include "tests/support/fakes.hpp"

namespace {

constexpr std::size_t k_size = 16 << 20;

using Bytes = std::vector<std::uint8_t>;

// Lines of 20 to 100 printable characters, each ended by CR NL.
const Bytes& text_data() {
  static const Bytes data = bench_data::crlf_text(k_size);
  return data;
}

const Bytes& random_data() {
  static const Bytes data = [] {
    Bytes out(k_size);
    std::mt19937 random(11);
    for (auto& b : out) b = static_cast<std::uint8_t>(random());
    return out;
  }();
  return data;
}

using fakes::MemorySink;
using fakes::MemorySource;
using fakes::RecordingReport;

std::span<const std::uint8_t> all_of(const Bytes& data) { return {data.data(), data.size()}; }

// The conversion on each scanning path (0 scalar, 1 SSE2, 2 AVX2), fed
// 64 KiB at a time as the program reads a file.
void eolmend_convert(benchmark::State& state) {
  if (!scan::set_path(static_cast<scan::Path>(state.range(1)))) {
    state.SkipWithError("path not supported here");
    return;
  }
  eolmend::ConvertOptions options;
  options.add_cr = state.range(0) != 0;
  RecordingReport reports;
  eolmend::Converter converter(options, {reports, reports});
  for (auto _ : state) {
    MemorySource source(all_of(text_data()), eolmend::k_io_block);
    MemorySink sink = MemorySink::discarding();
    benchmark::DoNotOptimize(converter.run(source, sink, "bench"));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text_data().size()));
  scan::set_path(scan::best_path());
}
BENCHMARK(eolmend_convert)->ArgsProduct({{0, 1}, {0, 1, 2}})->ArgNames({"add_cr", "path"});

// The listing on each dispatch path of the scanning kernels, its lines one
// write each or batched (as the program writes to a file or a pipe).
void escshow_list(benchmark::State& state, const Bytes& data) {
  const auto path = static_cast<scan::Path>(state.range(0));
  if (!scan::set_path(path)) {
    state.SkipWithError("path not supported here");
    return;
  }
  escshow::EscapeTable table;
  table.compat_reset();
  escshow::ListingOptions options;
  options.batch_lines = state.range(1) != 0;
  for (auto _ : state) {
    MemorySink sink = MemorySink::discarding();
    escshow::Listing listing(table, options, sink);
    listing.feed(data);
    listing.finish();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
  scan::set_path(scan::best_path());
}
void escshow_cases(benchmark::internal::Benchmark* b) {
  b->ArgNames({"path", "batch"});
  for (scan::Path p : {scan::Path::scalar, scan::Path::sse2, scan::Path::avx2}) {
    for (int batch : {0, 1}) b->Args({static_cast<int>(p), batch});
  }
}
BENCHMARK_CAPTURE(escshow_list, text, text_data())->Apply(escshow_cases);
BENCHMARK_CAPTURE(escshow_list, random, random_data())->Apply(escshow_cases);

// The decoder on the scanning path of the benchmark's argument (0 scalar,
// 1 SSE2, 2 AVX2).
void escundo_decode(benchmark::State& state, const Bytes& data) {
  const auto path = static_cast<scan::Path>(state.range(0));
  if (!scan::set_path(path)) {
    state.SkipWithError("path not supported here");
    return;
  }
  escshow::EscapeTable table;
  table.compat_reset();
  MemorySink listing_bytes;
  escshow::Listing listing(table, escshow::ListingOptions{}, listing_bytes);
  listing.feed(data);
  listing.finish();
  const std::span<const std::uint8_t> listed = fakes::bytes_of(listing_bytes.data);
  for (auto _ : state) {
    escundo::Decoder decoder;
    MemorySink sink = MemorySink::discarding();
    decoder.feed(listed, sink);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * listed.size()));
  scan::set_path(scan::best_path());
}
BENCHMARK_CAPTURE(escundo_decode, text, text_data())->ArgName("path")->DenseRange(0, 2);
BENCHMARK_CAPTURE(escundo_decode, random, random_data())->ArgName("path")->DenseRange(0, 2);

// Position lines formatted as the program writes them, into a buffer that
// is then dropped.
class DroppedLines final : public duocheck::ListedLines {
 public:
  void list(std::span<const duocheck::Listed> listed) override {
    while (!listed.empty()) {
      benchmark::DoNotOptimize(duocheck::position_lines(listed, duocheck::LineEnd::cr_nl, text_));
    }
  }

 private:
  std::array<char, 32768> text_;
};

// The scan path of the benchmark's argument, made the active one.
bool take_scan_path(benchmark::State& state) {
  if (scan::set_path(static_cast<scan::Path>(state.range(0)))) return true;
  state.SkipWithError("path not supported here");
  return false;
}

void each_scan_path(benchmark::internal::Benchmark* b) {
  b->ArgName("path");
  for (scan::Path p : {scan::Path::scalar, scan::Path::sse2, scan::Path::avx2})
    b->Arg(static_cast<int>(p));
}

// Identical inputs: the comparison and the NL count of every byte.
void duocheck_compare(benchmark::State& state) {
  if (!take_scan_path(state)) return;
  const Bytes copy = text_data();
  const duocheck::CompareOptions options;
  for (auto _ : state) {
    MemorySource one(all_of(text_data()), 65536);
    MemorySource two(all_of(copy), 65536);
    RecordingReport reports;
    benchmark::DoNotOptimize(duocheck::compare(one, two, options, reports));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * copy.size()));
  scan::set_path(scan::best_path());
}
BENCHMARK(duocheck_compare)->Apply(each_scan_path);

// -V on random bytes of which 1% differ, the position lines formatted.
void duocheck_list(benchmark::State& state) {
  if (!take_scan_path(state)) return;
  Bytes other = random_data();
  std::mt19937 random(13);
  for (std::size_t i = 0; i < other.size() / 100; ++i) other[random() % other.size()] ^= 0x5A;
  duocheck::CompareOptions options;
  options.level = 2;
  for (auto _ : state) {
    MemorySource one(all_of(random_data()), 65536);
    MemorySource two(all_of(other), 65536);
    RecordingReport reports;
    DroppedLines lines;
    benchmark::DoNotOptimize(duocheck::compare(one, two, options, reports, lines));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * other.size()));
  scan::set_path(scan::best_path());
}
BENCHMARK(duocheck_list)->Apply(each_scan_path);

}  // namespace

BENCHMARK_MAIN();
