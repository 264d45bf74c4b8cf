// The scalar bodies of the scanning kernels: the fallback target's, where
// the processor has no vector unit Highway uses (s390x, old x86), and the
// tails of the vector bodies. Word-at-a-time where that is exact on either
// byte order.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/kernels/byte_set.hpp"

namespace scan::scalar {

std::size_t first_difference(const std::uint8_t* a, const std::uint8_t* b, std::size_t n);
std::size_t count_byte(const std::uint8_t* data, std::size_t n, std::uint8_t byte);
std::size_t plain_prefix(const std::uint8_t* data, std::size_t n, const ByteSet& set);
CountedDifference first_difference_counting(const std::uint8_t* a, const std::uint8_t* b,
                                            std::size_t n, std::uint8_t byte);
void difference_masks(const std::uint8_t* a, const std::uint8_t* b, std::size_t n,
                      std::uint64_t* masks);
void stop_masks(const std::uint8_t* data, std::size_t chunks, const ByteSet& set,
                std::uint64_t* masks);
void any_of_masks(const std::uint8_t* data, std::size_t n, AnyOf needles, std::uint64_t* masks);

}  // namespace scan::scalar
