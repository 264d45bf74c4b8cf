// Where tests, fuzz targets and benchmarks send the position reports of a
// duocheck listing: through the general formatter one line at a time (the
// reference), or through the line formatter into a string.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "common/streams/io.hpp"
#include "duocheck/compare.hpp"
#include "duocheck/messages.hpp"
#include "duocheck/position_line.hpp"

namespace fakes {

// Position reports printed one at a time from the report text.
class PrintedLines final : public duocheck::ListedLines {
 public:
  explicit PrintedLines(common::Report& out) : out_(out) {}
  void list(std::span<const duocheck::Listed> listed) override {
    for (const duocheck::Listed& line : listed) {
      out_.print(duocheck::k_report_position,
                 {line.position, line.byte1, static_cast<std::uint8_t>(duocheck::shown(line.byte1)),
                  line.byte2, static_cast<std::uint8_t>(duocheck::shown(line.byte2))});
    }
  }

 private:
  common::Report& out_;
};

// The comparison with its position reports printed one at a time to OUT.
inline duocheck::Comparison compare_printed(common::ByteSource& file1, common::ByteSource& file2,
                                            const duocheck::CompareOptions& options,
                                            common::Report& out) {
  PrintedLines lines(out);
  return duocheck::compare(file1, file2, options, out, lines);
}

// Appends the lines of listed positions to TEXT, ended by END.
class TextLines final : public duocheck::ListedLines {
 public:
  TextLines(std::string& text, duocheck::LineEnd end) : text_(text), end_(end) {}
  void list(std::span<const duocheck::Listed> listed) override {
    std::array<char, 4096> buffer;
    while (!listed.empty()) {
      text_.append(buffer.data(), duocheck::position_lines(listed, end_, buffer));
    }
  }

 private:
  std::string& text_;
  duocheck::LineEnd end_;
};

}  // namespace fakes
