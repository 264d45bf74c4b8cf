// Which instruction set the vector kernels run on. Every kernel is built
// for each target Highway offers on this architecture (SSSE3, SSE4, AVX2,
// AVX-512 and AVX-512 with VBMI2 on x86; NEON and SVE on arm64; a plain
// scalar body everywhere) and takes, at its first call, the best one the
// processor runs. The environment variable EOLTOOLS_SIMD, when it names a
// supported target (say EOLTOOLS_SIMD=AVX2), caps that choice; benchmarks
// use it to compare targets on one machine.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace simd {

// One target, as Highway's bit for it.
using Target = std::int64_t;

// The targets the kernels are built for that this processor runs, best
// first (after the EOLTOOLS_SIMD cap); the scalar body is always last.
std::vector<Target> supported_targets();
// The name of TARGET: "AVX3_DL", "AVX3", "AVX2", "SSE4", "SSSE3", "NEON",
// "SVE", "SVE2", "SCALAR", ...
std::string_view target_name(Target target);
// The target the kernels run on now: the one the dispatch picks.
Target active_target();
// Whether TARGET is one of the AVX-512 targets.
bool is_avx512(Target target);
// Whether the kernels have AVX-512 bodies (on x86-64 builds).
bool built_with_avx512();

// Makes every kernel run on TARGET, one of supported_targets(), until
// release_target(). For tests and benchmarks; not thread-safe.
void pin_target(Target target);
// Back to the best supported target.
void release_target();

namespace detail {
// Applies EOLTOOLS_SIMD once; each file of kernels calls it while the
// program starts, so the cap holds from the first kernel call on.
bool capped_from_environment();
}  // namespace detail

}  // namespace simd
