// The kernels of the escaped-text format, written once over Highway like
// the scanning kernels (common/scan.hpp) and dispatched the same way.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "common/kernels/scan.hpp"

namespace escape_kernels {

// How a listing makes its escapes, for the expansion kernel: a byte in
// SELF stands for itself; one in PAIR is "^" and a second character, the
// letter NAMED[byte] below 0x10 and the byte itself from there on; any
// other byte but one of STOPS is "^" and two lower-case hex digits.
struct EscapeShape {
  scan::ByteSet self;
  scan::ByteSet pair;
  alignas(16) std::array<std::uint8_t, 16> named;
  scan::AnyOf stops;
  // The escape the kernel writes for BYTE, not a stop, NUL padded.
  std::array<char, 4> text(std::uint8_t byte) const;
};

// Writing a listing: the escapes of IN[0, N) one after the other from OUT
// on, by SHAPE. Stops before the first stop byte, before the first escape
// that would take the bytes written past ROOM, or where it leaves the
// rest to the caller's loop (fewer than 16 bytes left; all of them on the
// scalar target); may write up to 64 bytes past what it gives as written.
struct Expanded {
  std::size_t consumed;
  std::size_t written;
};
// With LINES, the escapes also go into lines of at most WIDTH (3 or more)
// characters, the first already COLUMN long: before an escape that would
// pass the width the line ends in a NL (CR NL with CR_NL), and the kernel
// goes on. LAST_START is then where the last line begun starts in OUT.
// With NL_ESCAPE (two characters), a stop byte is a data NL, which the
// kernel lists too: its escape, after a line end where it would pass the
// width, and a line end.
struct Lines {
  std::int64_t width;
  std::int64_t column;
  bool cr_nl = false;
  const char* nl_escape = nullptr;
  bool ended = false;
  std::size_t last_start = 0;
};
Expanded expand_escapes(const std::uint8_t* in, std::size_t n, const EscapeShape& shape,
                        std::size_t room, std::uint8_t* out, Lines* lines = nullptr);

// Reading a listing: decodes the literals, line breaks (which stand for
// nothing) and escapes that lie wholly within IN[0, N), from IN[0], a
// token's start, and appends their bytes at TO, which it moves. Reads IN
// up to READABLE (at least N) and may write up to 64 bytes past what it
// appends. Gives how much of IN it decoded: N, or less by an escape cut
// off at N, which is left to the caller's state machine.
std::size_t decode_listing(const std::uint8_t* in, std::size_t n, std::size_t readable,
                           std::uint8_t*& to);

}  // namespace escape_kernels
