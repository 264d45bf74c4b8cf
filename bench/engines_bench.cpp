// Throughput of the byte engines, apart from the file system:
//   build/bench/bench/engines_bench
// The whole programs against their peers are timed by bench/peers.sh.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <span>
#include <vector>

#include "bench/bench_data.hpp"
#include "common/byte_writer.hpp"
#include "common/scan.hpp"
#include "duocheck/compare.hpp"
#include "eolmend/engine.hpp"
#include "escshow/escape_table.hpp"
#include "escshow/listing.hpp"
#include "escundo/decoder.hpp"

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

class NullWriter final : public common::ByteWriter {
 public:
  bool write(std::span<const std::uint8_t> bytes) override {
    benchmark::DoNotOptimize(bytes.data());
    return true;
  }
};

class Collect final : public common::ByteWriter {
 public:
  bool write(std::span<const std::uint8_t> bytes) override {
    out.insert(out.end(), bytes.begin(), bytes.end());
    return true;
  }
  Bytes out;
};

class MemoryReader final : public eolmend::ByteReader {
 public:
  explicit MemoryReader(const Bytes& data) : data_(data) {}
  Result read(std::span<std::uint8_t> block) override {
    const std::size_t n = std::min(block.size(), data_.size() - at_);
    std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(at_), n, block.begin());
    at_ += n;
    return {n, 0};
  }

 private:
  const Bytes& data_;
  std::size_t at_ = 0;
};

class NullFileWriter final : public eolmend::ByteWriter {
 public:
  int write(std::span<const std::uint8_t> bytes) override {
    benchmark::DoNotOptimize(bytes.data());
    return 0;
  }
};

// The conversion on each scanning path (0 scalar, 1 SSE2, 2 AVX2).
void eolmend_convert(benchmark::State& state) {
  const auto path = static_cast<scan::Path>(state.range(1));
  if (!scan::set_path(path)) {
    state.SkipWithError("path not supported here");
    return;
  }
  eolmend::ConvertOptions options;
  options.add_cr = state.range(0) != 0;
  eolmend::Converter converter(options, {common::std_out(), common::std_err()});
  for (auto _ : state) {
    MemoryReader reader(text_data());
    NullFileWriter writer;
    benchmark::DoNotOptimize(converter.run(reader, writer, "bench"));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text_data().size()));
  scan::set_path(scan::best_path());
}
BENCHMARK(eolmend_convert)->ArgsProduct({{0, 1}, {0, 1, 2}})->ArgNames({"add_cr", "path"});

void escshow_list(benchmark::State& state, const Bytes& data) {
  escshow::EscapeTable table;
  table.compat_reset();
  for (auto _ : state) {
    NullWriter writer;
    escshow::Listing listing(table, escshow::ListingOptions{}, writer);
    listing.feed(data);
    listing.finish();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK_CAPTURE(escshow_list, text, text_data());
BENCHMARK_CAPTURE(escshow_list, random, random_data());

void escundo_decode(benchmark::State& state, const Bytes& data) {
  escshow::EscapeTable table;
  table.compat_reset();
  Collect listing_bytes;
  escshow::Listing listing(table, escshow::ListingOptions{}, listing_bytes);
  listing.feed(data);
  listing.finish();
  const Bytes& listed = listing_bytes.out;
  for (auto _ : state) {
    escundo::Decoder decoder;
    NullWriter writer;
    decoder.feed(listed, writer);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * listed.size()));
}
BENCHMARK_CAPTURE(escundo_decode, text, text_data());
BENCHMARK_CAPTURE(escundo_decode, random, random_data());

class MemorySource final : public duocheck::ByteSource {
 public:
  MemorySource(const Bytes& data, std::size_t chunk) : data_(data), chunk_(chunk) {}
  std::span<const std::uint8_t> peek() override {
    if (at_ == data_.size()) {
      eof_ = true;
      return {};
    }
    return {data_.data() + at_, std::min(chunk_, data_.size() - at_)};
  }
  void consume(std::size_t n) override { at_ += n; }
  bool eof() const override { return eof_; }
  bool error() const override { return false; }
  int error_code() const override { return 0; }

 private:
  const Bytes& data_;
  std::size_t chunk_;
  std::size_t at_ = 0;
  bool eof_ = false;
};

class NullReports final : public duocheck::ReportWriter {
 public:
  void print(std::string_view, std::initializer_list<common::Arg>) override {}
};

void duocheck_compare(benchmark::State& state) {
  const Bytes copy = text_data();
  duocheck::Settings settings;
  for (auto _ : state) {
    MemorySource one(text_data(), 65536);
    MemorySource two(copy, 65536);
    NullReports reports;
    benchmark::DoNotOptimize(duocheck::compare(one, two, settings, reports));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * copy.size()));
}
BENCHMARK(duocheck_compare);

}  // namespace

BENCHMARK_MAIN();
