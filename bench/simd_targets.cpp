// Prints the kernels' dispatch target, then every target this processor
// runs, best first: "AVX3_DL: AVX3_DL AVX3 AVX2 SSE4 SSSE3 SCALAR". Under
// EOLTOOLS_SIMD the first is the one it picks.
#include <cstdio>
#include <string>

#include "common/kernels/targets.hpp"

int main() {
  std::string line(simd::target_name(simd::active_target()));
  line += ':';
  for (const simd::Target target : simd::supported_targets()) {
    line += ' ';
    line += simd::target_name(target);
  }
  std::puts(line.c_str());
  return 0;
}
