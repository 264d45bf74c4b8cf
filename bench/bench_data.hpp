// Seeded inputs shared by the benchmarks.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

namespace bench_data {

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
