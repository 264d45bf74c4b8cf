// The position report of a -V or -VA listing, written straight into a
// buffer: the same bytes the report text k_report_position gives through
// the general formatter, many lines at a time and with the line end chosen
// by the caller, so that nothing has to scan the lines again.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "common/streams/stream.hpp"
#include "duocheck/compare.hpp"

namespace duocheck {

enum class LineEnd { nl, cr_nl };

// How a position line shows a byte: a byte below 0x20 would upset the
// layout of the line, so it shows as a space.
inline char shown(std::uint8_t byte) { return static_cast<char>(byte < 0x20 ? ' ' : byte); }

// The longest position line: 19 digits, the two bytes and CR NL.
inline constexpr std::size_t k_position_line_max = 40;

// Writes the report of POSITION (at least 0) holding BYTE1 in FILE1 and
// BYTE2 in FILE2 to OUT, which has room for k_position_line_max bytes, and
// gives its length.
std::size_t position_line(std::int64_t position, std::uint8_t byte1, std::uint8_t byte2,
                          LineEnd end, char* out);

// Writes the lines of as many of LISTED as fit in OUT, drops them from
// LISTED and gives the bytes written.
std::size_t position_lines(std::span<const Listed>& listed, LineEnd end, std::span<char> out);

// Writes the position lines to a stream many at a time, their line ends
// already spelt the way the stream would spell them, so that no line passes
// the general formatter or the stream's NL scan.
class StreamLines final : public ListedLines {
 public:
  explicit StreamLines(common::StreamWriter& stream) : stream_(stream) {}
  void list(std::span<const Listed> listed) override;

 private:
  common::StreamWriter& stream_;
  std::array<char, 32768> text_;
};

}  // namespace duocheck
