// Seeded inputs shared by the benchmarks.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "common/kernels/targets.hpp"
#include "tests/support/targets.hpp"

namespace bench_data {

// Registers a benchmark once per dispatch target the processor runs; its
// argument is the target's place in simd::supported_targets(), best first.
inline void each_target(benchmark::internal::Benchmark* b) {
  b->ArgName("target");
  for (std::size_t i = 0; i < simd::supported_targets().size(); ++i) b->Arg(static_cast<int>(i));
}

// Runs the kernels on the target of argument INDEX while it lives, and
// names it in the benchmark's label.
class PinnedTarget {
 public:
  PinnedTarget(benchmark::State& state, int index)
      : guard_(simd::supported_targets().at(static_cast<std::size_t>(index))) {
    state.SetLabel(testsupport::name(simd::active_target()));
  }

 private:
  testsupport::TargetGuard guard_;
};

// At least SIZE bytes of lines of 20 to 100 printable characters, each
// ended by CR NL.
inline std::vector<std::uint8_t> crlf_text(std::size_t size) {
  std::vector<std::uint8_t> out;
  std::mt19937 random(7);
  while (out.size() < size) {
    const int length = 20 + static_cast<int>(random() % 80);
    for (int i = 0; i < length; ++i) out.push_back(static_cast<std::uint8_t>(0x20 + random() % 95));
    out.push_back('\r');
    out.push_back('\n');
  }
  return out;
}

}  // namespace bench_data
