// The comparer against a direct first-difference computation.
//
// Input: byte 0 the settings, byte 1 the piece sizes of the two inputs,
// byte 2 where a read error strikes (0: none), byte 3 where the rest is cut
// in two. With bit 0x20 of byte 0 the second input repeats the first up to
// the cut and then takes the second part, so long equal runs are common.
//
// Properties: never a crash; without read errors the end, the position
// count, the line number, the match flag, the listed count and the reports
// are those computed directly from the two byte strings, whatever pieces the
// inputs arrive in; a read error ends the run as one, on the failing input;
// every scan path, with listed positions printed one by one or formatted
// many at a time, gives the same outcome and the same report bytes.
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "duocheck/compare.hpp"
#include "duocheck/messages.hpp"
#include "duocheck/position_line.hpp"
#include "fuzz/support.hpp"
#include "tests/support/fakes.hpp"
#include "tests/support/listed_lines.hpp"
#include "tests/support/targets.hpp"

namespace {

using duocheck::End;
using fuzz::check;

// Delivers BYTES in pieces of PIECE bytes; a refill at or past FAIL_AT fails.
class StringSource final : public common::ByteSource {
 public:
  StringSource(std::string_view bytes, std::size_t piece, std::size_t fail_at)
      : bytes_(bytes), piece_(piece), fail_at_(fail_at) {}
  common::Chunk next() override {
    if (at_ == piece_end_ && !error_ && !eof_) {
      if (at_ >= fail_at_) {
        error_ = true;
      } else if (at_ == bytes_.size()) {
        eof_ = true;
      } else {
        piece_end_ = std::min(bytes_.size(), at_ + piece_);
      }
    }
    if (error_) return {{}, EIO};
    return {fuzz::bytes_of(bytes_.substr(at_, piece_end_ - at_)), 0};
  }
  void consume(std::size_t count) override { at_ += count; }

 private:
  std::string_view bytes_;
  std::size_t piece_;
  std::size_t fail_at_;
  std::size_t at_ = 0;
  std::size_t piece_end_ = 0;
  bool eof_ = false;
  bool error_ = false;
};

// Keeps the format of each report printed.
class Reports final : public common::Report {
 public:
  void print(std::string_view format, std::initializer_list<common::Arg> args) override {
    formats.push_back(format);
    check(common::format(format, args).find('?') == std::string::npos ||
              format == duocheck::k_report_position,
          "every report gets the values it asks for");
  }
  std::size_t count(std::string_view format) const {
    return static_cast<std::size_t>(std::count(formats.begin(), formats.end(), format));
  }
  std::vector<std::string_view> formats;
};

std::int64_t nl_count(std::string_view bytes) {
  return std::count(bytes.begin(), bytes.end(), '\n');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  duocheck::CompareOptions s;
  s.name1 = "one";
  s.name2 = "two";
  s.report = (data[0] & 0x01) != 0;
  s.level = ((data[0] >> 1) & 0x03) % 3;
  s.list_all = (data[0] & 0x08) != 0;
  const bool move = (data[0] & 0x10) != 0;
  const bool derived = (data[0] & 0x20) != 0;
  const std::size_t piece1 = (data[1] & 0x0F) * (data[1] & 0x0F) * 17 + 1;
  const std::size_t piece2 = (data[1] >> 4) * (data[1] >> 4) * 17 + 1;
  const std::string_view rest(reinterpret_cast<const char*>(data + 4), size - 4);
  const std::size_t cut = rest.size() * data[3] / 255;
  const std::string a(rest.substr(0, cut));
  const std::string b = derived
                            ? a.substr(0, a.size() * data[2] / 255) + std::string(rest.substr(cut))
                            : std::string(rest.substr(cut));
  // Read errors only where the second input is not derived from the first.
  const std::size_t fail_at = derived || data[2] == 0 ? SIZE_MAX : data[2] * 3u;
  const bool fail1 = fail_at != SIZE_MAX && (data[0] & 0x40) != 0;
  const bool fail2 = fail_at != SIZE_MAX && !fail1;

  StringSource one(a, piece1, fail1 ? fail_at : SIZE_MAX);
  StringSource two(b, piece2, fail2 ? fail_at : SIZE_MAX);
  Reports reports;
  const duocheck::Comparison got = fakes::compare_printed(one, two, s, reports);
  duocheck::report_match(got, s, reports);
  const int status = duocheck::exit_status(got, move);

  // Every dispatch target, with the listed positions printed one by one or
  // formatted many at a time, gives the same outcome and the same bytes.
  std::optional<std::string> first_text;
  for (const simd::Target target : simd::supported_targets()) {
    const testsupport::TargetGuard pinned(target);
    for (bool in_runs : {false, true}) {
      StringSource again1(a, piece1, fail1 ? fail_at : SIZE_MAX);
      StringSource again2(b, piece2, fail2 ? fail_at : SIZE_MAX);
      fakes::RecordingReport text;
      fakes::TextLines lines(text.text, duocheck::LineEnd::nl);
      const duocheck::Comparison other = in_runs ? duocheck::compare(again1, again2, s, text, lines)
                                                 : fakes::compare_printed(again1, again2, s, text);
      check(other.end == got.end && other.char_count == got.char_count &&
                other.line_number == got.line_number && other.listed_count == got.listed_count &&
                other.matched == got.matched && other.failed_file == got.failed_file,
            "every target gives the same outcome");
      if (!first_text) first_text = text.text;
      check(text.text == *first_text,
            "every target and way of listing gives the same report bytes");
    }
  }
  check(status == 0 || status == 1, "the status is 0 or 1");

  if (got.end == End::read_error) {
    check(got.failed_file == (fail1 ? 1 : 2) && (fail1 || fail2),
          "a read error comes from the failing input");
    check(got.error_code == EIO, "a read error keeps its number");
    return 0;
  }

  // No refill failed, so both inputs were read as far as needed. The direct
  // computation:
  const std::size_t m = std::min(a.size(), b.size());
  std::size_t first = 0;
  while (first < m && a[first] == b[first]) ++first;
  std::size_t differing = 0;
  for (std::size_t i = 0; i < m; ++i) differing += a[i] != b[i] ? 1 : 0;
  const End length_end = a.size() == b.size()  ? End::both_ended
                         : a.size() < b.size() ? End::file1_ended
                                               : End::file2_ended;
  if (s.level < 2 && first < m) {
    check(got.end == End::first_difference, "the first difference ends the run");
    check(got.char_count == static_cast<std::int64_t>(first) + 1,
          "the position of the first difference");
    check(got.line_number == 1 + nl_count(std::string_view(a).substr(0, first)),
          "the line of the first difference");
    check(!got.matched, "a difference is no match");
    check(reports.count(duocheck::k_report_difference) == (s.report ? 1u : 0u),
          "one difference report when asked");
    check(reports.formats.size() == reports.count(duocheck::k_report_difference),
          "no other report");
    return 0;
  }
  check(got.end == length_end, "the run ends with the shorter input");
  check(got.char_count == static_cast<std::int64_t>(m), "every common position is counted");
  check(got.line_number == 1 + nl_count(std::string_view(a).substr(0, m)),
        "the line after the last position");
  check(got.matched == (differing == 0), "a match is no differing position");
  const std::size_t listed = s.level == 2 ? (s.list_all ? m : differing) : 0;
  check(got.listed_count == static_cast<std::int64_t>(listed),
        "every differing position is listed at level 2");
  check(reports.count(duocheck::k_report_position) == listed, "one line per listed position");
  check(reports.count(duocheck::k_report_list_header) == (listed > 0 ? 1u : 0u),
        "one header over the list");
  check(reports.count(duocheck::k_report_length) == (length_end == End::both_ended ? 0u : 1u),
        "a length report when one input is longer");
  const bool match_report = length_end == End::both_ended && listed == 0 && s.level >= 1;
  check(reports.count(duocheck::k_report_match) == (match_report ? 1u : 0u),
        "the match report when due");
  check(duocheck::move_due(got, move) == (move && length_end == End::both_ended && differing == 0),
        "a move only for equal inputs");
  return 0;
}
