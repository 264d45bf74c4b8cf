// The kernel bodies of each dispatch path, for scan.cpp alone.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/scan.hpp"

namespace scan::detail {

// Defines what the dispatcher and the kernel bodies agree on. A path is a constant table of
// function pointers, and a caller picks one table and calls through it. Two further kernels, one
// comparing while counting and one building difference masks, are reached through separate
// pointers and so are selected apart from the table. The vector bodies process whole steps
// themselves and hand what is left to the scalar functions declared here. The x86 names exist only
// where __x86_64__ is defined, so code that uses them needs the same guard.
struct Kernels {
  std::size_t (*first_difference)(const std::uint8_t*, const std::uint8_t*, std::size_t);
  std::size_t (*count_byte)(const std::uint8_t*, std::size_t, std::uint8_t);
  std::size_t (*plain_prefix)(const std::uint8_t*, std::size_t, const ByteSet&);
  std::size_t (*find_first_of)(const std::uint8_t*, std::size_t, AnyOf);
  // The size counts 64-byte chunks, not bytes as in the other entries: the kernel reads chunks *
  // 64 bytes and writes one mask per chunk.
  void (*stop_masks)(const std::uint8_t*, std::size_t, const ByteSet&, std::uint64_t*);
};

extern const Kernels k_scalar;
#if defined(__x86_64__)
extern const Kernels k_sse2;
extern const Kernels k_avx2;
#endif

// The scalar bodies, which the vector ones use for their tails.
std::size_t scalar_first_difference(const std::uint8_t* a, const std::uint8_t* b, std::size_t n);
std::size_t scalar_count_byte(const std::uint8_t* data, std::size_t n, std::uint8_t byte);
std::size_t scalar_plain_prefix(const std::uint8_t* data, std::size_t n, const ByteSet& set);
std::size_t scalar_find_first_of(const std::uint8_t* data, std::size_t n, AnyOf needles);
void scalar_stop_masks(const std::uint8_t* data, std::size_t chunks, const ByteSet& set,
                       std::uint64_t* masks);

// first_difference_counting and difference_masks of each path, apart from
// the table above.
using FirstDifferenceCounting = CountedDifference (*)(const std::uint8_t*, const std::uint8_t*,
                                                      std::size_t, std::uint8_t);
CountedDifference scalar_first_difference_counting(const std::uint8_t* a, const std::uint8_t* b,
                                                   std::size_t n, std::uint8_t byte);
using DifferenceMasks = void (*)(const std::uint8_t*, const std::uint8_t*, std::size_t,
                                 std::uint64_t*);
void scalar_difference_masks(const std::uint8_t* a, const std::uint8_t* b, std::size_t n,
                             std::uint64_t* masks);
#if defined(__x86_64__)
extern const DifferenceMasks k_sse2_difference_masks;
extern const DifferenceMasks k_avx2_difference_masks;
extern const FirstDifferenceCounting k_sse2_first_difference_counting;
extern const FirstDifferenceCounting k_avx2_first_difference_counting;
#endif

}  // namespace scan::detail
