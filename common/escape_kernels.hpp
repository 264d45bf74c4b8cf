// The kernels of the escaped-text format, written once over Highway like
// the scanning kernels (common/scan.hpp) and dispatched the same way.
#pragma once

#include <cstddef>
#include <cstdint>

namespace escape_kernels {

// Reading a listing: decodes the literals, line breaks (which stand for
// nothing) and escapes that lie wholly within IN[0, N), from IN[0], a
// token's start, and appends their bytes at TO, which it moves. Reads IN
// up to READABLE (at least N) and may write up to 64 bytes past what it
// appends. Gives how much of IN it decoded: N, or less by an escape cut
// off at N, which is left to the caller's state machine.
std::size_t decode_listing(const std::uint8_t* in, std::size_t n, std::size_t readable,
                           std::uint8_t*& to);

}  // namespace escape_kernels
