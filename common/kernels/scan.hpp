// Byte-scanning kernels for the fast paths of the engines: pure functions
// over memory, each written once over Highway's portable vector operations
// and run on the best target the processor has (see common/kernels/targets.hpp).
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/kernels/byte_set.hpp"

namespace scan {

// The index of the first byte where FIRST[0, SIZE) and SECOND[0, SIZE)
// differ, or SIZE.
std::size_t first_difference(const std::uint8_t* first, const std::uint8_t* second,
                             std::size_t size);
// How many of DATA[0, SIZE) are BYTE.
std::size_t count_byte(const std::uint8_t* data, std::size_t size, std::uint8_t byte);
// The length of the longest prefix of DATA[0, SIZE) whose bytes are all
// plain in SET: the index of the first stop byte, or SIZE.
std::size_t plain_prefix(const std::uint8_t* data, std::size_t size, const ByteSet& set);

// Where FIRST[0, SIZE) and SECOND[0, SIZE) first differ (SIZE when nowhere)
// and how many of FIRST before that are BYTE: first_difference and
// count_byte in one pass.
CountedDifference first_difference_counting(const std::uint8_t* first, const std::uint8_t* second,
                                            std::size_t size, std::uint8_t byte);

// For each 64 bytes of FIRST[0, SIZE) and SECOND[0, SIZE), the positions
// where they differ as a mask: bit k of MASKS[i] is set when byte 64 * i + k
// differs. MASKS has room for (SIZE + 63) / 64 words; the bits of a last
// partial block past SIZE are clear. Callers walk the set bits instead of calling per difference.
void difference_masks(const std::uint8_t* first, const std::uint8_t* second, std::size_t size,
                      std::uint64_t* masks);

// Stop masks for loops that step from stop byte to stop byte: for each of
// the ceil(SIZE / 64) blocks of DATA[0, SIZE), bit i of MASKS[k] tells
// whether DATA[64 k + i] is one of NEEDLES; bits past SIZE are zero.
void any_of_masks(const std::uint8_t* data, std::size_t size, AnyOf needles, std::uint64_t* masks);

// The stop bytes of SET in DATA, 64 bytes to a mask: bit j of MASKS[k] is
// set when DATA[64 k + j] is not plain, for each of the CHUNKS whole
// 64-byte chunks. A caller walks the set bits instead of calling a scan
// once per short run.
void stop_masks(const std::uint8_t* data, std::size_t chunks, const ByteSet& set,
                std::uint64_t* masks);

}  // namespace scan
