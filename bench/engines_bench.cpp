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
#include "common/byte_writer.hpp"
#include "common/scan.hpp"
#include "duocheck/compare.hpp"
#include "duocheck/position_line.hpp"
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

void eolmend_convert(benchmark::State& state) {
  eolmend::ConvertOptions options;
  options.add_cr = state.range(0) != 0;
  eolmend::Converter converter(options, {common::std_out(), common::std_err()});
  for (auto _ : state) {
    MemoryReader reader(text_data());
    NullFileWriter writer;
    benchmark::DoNotOptimize(converter.run(reader, writer, "bench"));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text_data().size()));
}
BENCHMARK(eolmend_convert)->Arg(0)->Arg(1)->ArgName("add_cr");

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

// Position lines formatted as the program writes them, into a buffer that
// is then dropped.
class LineReports final : public duocheck::ReportWriter {
 public:
  void print(std::string_view, std::initializer_list<common::Arg>) override {}
  void list(std::span<const duocheck::Listed> listed) override {
    std::size_t used = 0;
    for (const duocheck::Listed& l : listed) {
      if (text_.size() - used < duocheck::k_position_line_max) used = 0;
      used += duocheck::position_line(l.position, l.byte1, l.byte2, duocheck::LineEnd::cr_nl, text_.data() + used);
    }
    benchmark::DoNotOptimize(text_.data());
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
  for (scan::Path p : {scan::Path::scalar, scan::Path::sse2, scan::Path::avx2}) b->Arg(static_cast<int>(p));
}

// Identical inputs: the comparison and the NL count of every byte.
void duocheck_compare(benchmark::State& state) {
  if (!take_scan_path(state)) return;
  const Bytes copy = text_data();
  duocheck::Settings settings;
  for (auto _ : state) {
    MemorySource one(text_data(), 65536);
    MemorySource two(copy, 65536);
    NullReports reports;
    benchmark::DoNotOptimize(duocheck::compare(one, two, settings, reports));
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
  duocheck::Settings settings;
  settings.level = 2;
  for (auto _ : state) {
    MemorySource one(random_data(), 65536);
    MemorySource two(other, 65536);
    LineReports reports;
    benchmark::DoNotOptimize(duocheck::compare(one, two, settings, reports));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * other.size()));
  scan::set_path(scan::best_path());
}
BENCHMARK(duocheck_list)->Apply(each_scan_path);

}  // namespace

BENCHMARK_MAIN();
