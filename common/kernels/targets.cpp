#include "common/kernels/targets.hpp"

#include <hwy/highway.h>
#include <hwy/nanobenchmark.h>
#include <hwy/targets.h>

#include <strings.h>
#include <cstdint>
#include <cstdlib>

// The Highway library times its clock once at load, for its benchmark
// helpers: about 4 ms at every start of every program, which none of them
// uses. The library calls it through its own symbol table, so this
// definition, in every program that links a kernel, takes its place.
namespace hwy::platform {
std::uint64_t TimerResolution() { return 1; }
}  // namespace hwy::platform

namespace simd {
namespace {

// Caps the targets at the one EOLTOOLS_SIMD names, once, before the first
// kernel call picks one (this file is linked wherever a kernel is).
bool g_pinned = false;

bool cap_from_environment() {
  const char* const wanted = std::getenv("EOLTOOLS_SIMD");
  if (wanted == nullptr || *wanted == '\0') return false;
  for (std::int64_t rest = hwy::SupportedTargets() & HWY_TARGETS; rest != 0; rest &= rest - 1) {
    const std::int64_t target = rest & -rest;
    if (strcasecmp(hwy::TargetName(target), wanted) == 0) {
      // Lower bits are the better targets.
      hwy::DisableTargets(target - 1);
      return true;
    }
  }
  return false;
}

}  // namespace

bool detail::capped_from_environment() {
  static const bool capped = cap_from_environment();
  return capped;
}

std::vector<Target> supported_targets() {
  detail::capped_from_environment();
  const std::int64_t supported = hwy::SupportedTargets();
  // Asked while no target is pinned, Highway also sets the dispatch to
  // every target the processor has, past any cap: set it back.
  if (!g_pinned) hwy::GetChosenTarget().Update(supported);
  std::vector<Target> targets;
  for (std::int64_t rest = supported & HWY_TARGETS; rest != 0; rest &= rest - 1) {
    targets.push_back(rest & -rest);
  }
  // The table always holds the static target, the fallback of last resort.
  if ((supported & HWY_STATIC_TARGET) == 0) targets.push_back(HWY_STATIC_TARGET);
  return targets;
}

std::string_view target_name(Target target) { return hwy::TargetName(target); }

bool is_avx512(Target target) {
#if HWY_ARCH_X86
  return target == HWY_AVX3 || target == HWY_AVX3_DL;
#else
  (void)target;
  return false;
#endif
}

bool built_with_avx512() {
#if HWY_ARCH_X86
  return (HWY_TARGETS & (HWY_AVX3 | HWY_AVX3_DL)) != 0;
#else
  return false;
#endif
}

void pin_target(Target target) {
  g_pinned = true;
  hwy::SetSupportedTargetsForTest(target);
  hwy::GetChosenTarget().Update(hwy::SupportedTargets());
}

void release_target() {
  // Detected once: tests pin and release a target around every call.
  static const std::int64_t detected = [] {
    detail::capped_from_environment();
    hwy::SetSupportedTargetsForTest(0);
    return hwy::SupportedTargets();
  }();
  hwy::SetSupportedTargetsForTest(0);
  hwy::GetChosenTarget().Update(detected);
  g_pinned = false;
}

}  // namespace simd
