// The kernels' dispatch targets in tests: every target the processor runs
// is tested, one at a time, against a plain reference.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "common/kernels/targets.hpp"

namespace testsupport {

// Runs every kernel on TARGET while it lives, then on the best target
// again, also when a failed ASSERT leaves the test early.
class TargetGuard {
 public:
  explicit TargetGuard(simd::Target target) { simd::pin_target(target); }
  ~TargetGuard() { simd::release_target(); }
  TargetGuard(const TargetGuard&) = delete;
  TargetGuard& operator=(const TargetGuard&) = delete;
};

// Every target the processor runs, best first. The first call prints them,
// and says so when the AVX-512 bodies cannot be tested on this machine.
inline const std::vector<simd::Target>& targets_under_test() {
  static const std::vector<simd::Target> targets = [] {
    const std::vector<simd::Target> found = simd::supported_targets();
    std::string names;
    bool avx512 = false;
    for (const simd::Target target : found) {
      names += ' ';
      names += simd::target_name(target);
      avx512 = avx512 || simd::is_avx512(target);
    }
    std::printf("[ targets  ] kernels tested on:%s\n", names.c_str());
    if (simd::built_with_avx512() && !avx512) {
      std::printf(
          "[ targets  ] AVX-512 bodies NOT tested: no AVX-512 here (processor, or "
          "EOLTOOLS_SIMD)\n");
    }
    return found;
  }();
  return targets;
}

inline std::string name(simd::Target target) { return std::string(simd::target_name(target)); }

}  // namespace testsupport
