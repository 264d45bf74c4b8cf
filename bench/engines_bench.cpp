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
#include "common/kernels/targets.hpp"
#include "duocheck/compare.hpp"
#include "duocheck/position_line.hpp"
#include "eolmend/engine.hpp"
#include "escshow/escape_table.hpp"
#include "escshow/listing.hpp"
#include "escundo/decoder.hpp"
#include "tests/support/fakes.hpp"
#include "tests/support/listed_lines.hpp"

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

// The conversion on each dispatch target, fed 64 KiB at a time as the
// program reads a file.
void eolmend_convert(benchmark::State& state) {
  const bench_data::PinnedTarget pinned(state, static_cast<int>(state.range(1)));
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
}
void eolmend_cases(benchmark::internal::Benchmark* b) {
  b->ArgNames({"add_cr", "target"});
  for (int add_cr : {0, 1}) {
    for (std::size_t t = 0; t < simd::supported_targets().size(); ++t)
      b->Args({add_cr, static_cast<int>(t)});
  }
}
BENCHMARK(eolmend_convert)->Apply(eolmend_cases);

// The listing on each dispatch target, its lines one write each or
// batched (as the program writes to a file or a pipe).
void escshow_list(benchmark::State& state, const Bytes& data) {
  const bench_data::PinnedTarget pinned(state, static_cast<int>(state.range(0)));
  const escshow::EscapeTable table(escshow::Layout::exact, escshow::Compat::off);
  escshow::ListingOptions options;
  options.batch_lines = state.range(1) != 0;
  for (auto _ : state) {
    MemorySink sink = MemorySink::discarding();
    escshow::Listing listing(table, options, sink);
    listing.feed(data);
    listing.finish();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
void escshow_cases(benchmark::internal::Benchmark* b) {
  b->ArgNames({"target", "batch"});
  for (std::size_t t = 0; t < simd::supported_targets().size(); ++t) {
    for (int batch : {0, 1}) b->Args({static_cast<int>(t), batch});
  }
}
BENCHMARK_CAPTURE(escshow_list, text, text_data())->Apply(escshow_cases);
BENCHMARK_CAPTURE(escshow_list, random, random_data())->Apply(escshow_cases);

// The decoder on the dispatch target of the benchmark's argument.
void escundo_decode(benchmark::State& state, const Bytes& data) {
  const bench_data::PinnedTarget pinned(state, static_cast<int>(state.range(0)));
  const escshow::EscapeTable table(escshow::Layout::exact, escshow::Compat::off);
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
}
BENCHMARK_CAPTURE(escundo_decode, text, text_data())->Apply(bench_data::each_target);
BENCHMARK_CAPTURE(escundo_decode, random, random_data())->Apply(bench_data::each_target);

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

// Identical inputs: the comparison and the NL count of every byte.
void duocheck_compare(benchmark::State& state) {
  const bench_data::PinnedTarget pinned(state, static_cast<int>(state.range(0)));
  const Bytes copy = text_data();
  const duocheck::CompareOptions options;
  for (auto _ : state) {
    MemorySource one(all_of(text_data()), 65536);
    MemorySource two(all_of(copy), 65536);
    RecordingReport reports;
    benchmark::DoNotOptimize(fakes::compare_printed(one, two, options, reports));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * copy.size()));
}
BENCHMARK(duocheck_compare)->Apply(bench_data::each_target);

// -V on random bytes of which 1% differ, the position lines formatted.
void duocheck_list(benchmark::State& state) {
  const bench_data::PinnedTarget pinned(state, static_cast<int>(state.range(0)));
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
}
BENCHMARK(duocheck_list)->Apply(bench_data::each_target);

}  // namespace

BENCHMARK_MAIN();
