#include "duocheck/compare.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <string>
#include <utility>

#include "tests/support/fakes.hpp"

namespace {

using duocheck::End;
using duocheck::Outcome;
using duocheck::CompareOptions;

using fakes::MemorySource;
using StringReports = fakes::RecordingReport;

struct Options {
  bool report = true;
  int level = 0;
  bool list_all = false;
  bool move = false;
};

struct Result {
  std::string out;
  int status = -1;
  bool move = false;
  End end = End::both_ended;
  int failed_file = 0;
  bool operator==(const Result&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Result& r) {
  return os << "out=[" << r.out << "] status=" << r.status << " move=" << r.move
            << " end=" << static_cast<int>(r.end) << " failed=" << r.failed_file;
}

CompareOptions settings_of(const Options& o) { return {"a", "b", o.report, o.level, o.list_all}; }

Result finish(const Outcome& outcome, const Options& o, StringReports& out) {
  duocheck::report_match(outcome, settings_of(o), out);
  return {out.text, duocheck::exit_status(outcome, o.move), duocheck::move_due(outcome, o.move),
          outcome.end, outcome.failed_file};
}

Result compare(const std::string& a, const std::string& b, const Options& o, std::size_t chunk1,
               std::size_t chunk2, std::optional<std::size_t> fail1 = {},
               std::optional<std::size_t> fail2 = {}) {
  MemorySource file1(a, chunk1, fail1);
  MemorySource file2(b, chunk2, fail2);
  StringReports out;
  return finish(duocheck::compare(file1, file2, settings_of(o), out), o, out);
}

const std::string k_header = "Differ--:               a - b\n";
const std::string k_match_0 = "Match---:               a = b (0 chars)\n";

// Every row must come out the same however the two inputs are split into
// spans, since the results are those of a byte-by-byte comparison.
constexpr std::array<std::pair<std::size_t, std::size_t>, 5> k_chunks{
    {{1, 1}, {1, 3}, {7, 2}, {256, 300}, {65536, 65536}}};

TEST(Compare, Table) {
  const Options quiet{.report = false};
  const Options v{.level = 1};
  const Options big_v{.level = 2};
  const Options va{.level = 2, .list_all = true};
  const Options mv{.report = false, .move = true};
  const std::string text(1000, 'x');
  std::string lines;  // NL at every tenth byte
  for (int i = 0; i < 100; ++i) lines += "123456789\n";
  std::string lines_x = lines;
  lines_x[776] = '!';

  struct Case {
    const char* name;
    std::string a, b;
    Options options;
    Result expected;
  } cases[] = {
      {"empty", "", "", {}, {"", 0}},
      {"empty -v", "", "", v, {k_match_0, 0}},
      {"empty -VA", "", "", va, {k_match_0, 0}},
      {"empty -mv", "", "", mv, {"", 0, true}},
      {"same", "abc", "abc", {}, {"", 0}},
      {"same -v", "abc", "abc", v, {"Match---:               a = b (3 chars)\n", 0}},
      {"third differs", "abc", "abd", {}, {"Difference at character 3 (line 1)\n", 1, false, End::first_difference}},
      {"third differs -s", "abc", "abd", quiet, {"", 1, false, End::first_difference}},
      {"line count", "a\nb\nX", "a\nb\nY", {}, {"Difference at character 5 (line 3)\n", 1, false, End::first_difference}},
      {"NL of FILE2 not counted", "ab", "\nc", {}, {"Difference at character 1 (line 1)\n", 1, false, End::first_difference}},
      {"past whole blocks", lines, lines_x, {}, {"Difference at character 777 (line 78)\n", 1, false, End::first_difference}},
      {"first of two", text + "12", text + "34", {}, {"Difference at character 1001 (line 1)\n", 1, false, End::first_difference}},
      {"FILE1 shorter", "abc", "abcd", {}, {"STOP, File a ends after 3 characters (0 lines)\n      File b is LONGER\n", 1, false, End::file1_ended}},
      {"FILE1 shorter -s", "abc", "abcd", quiet, {"STOP, File a ends after 3 characters (0 lines)\n      File b is LONGER\n", 1, false, End::file1_ended}},
      {"FILE1 shorter -mv", "abc", "abcd", mv, {"STOP, File a ends after 3 characters (0 lines)\n      File b is LONGER\n", 1, false, End::file1_ended}},
      {"FILE2 shorter", "a\nb\nc", "a\nb\n", {}, {"STOP, File b ends after 4 characters (2 lines)\n      File a is LONGER\n", 1, false, End::file2_ended}},
      {"empty FILE1", "", "x", v, {"STOP, File a ends after 0 characters (0 lines)\n      File b is LONGER\n", 1, false, End::file1_ended}},
      {"-V one", "aXc", "aYc", big_v, {k_header + "       2:  58 X - 59 Y\n", 0}},
      {"-V shown characters", "\n\x1f \x7f\xe9\xff", std::string("\xe9\x01!\x80\xff\x00", 6), big_v,
       {k_header + "       1:  0a   - e9 \xe9\n       2:  1f   - 01  \n       3:  20   - 21 !\n"
                   "       4:  7f \x7f - 80 \x80\n       5:  e9 \xe9 - ff \xff\n       6:  ff \xff - 00  \n", 0}},
      {"-V then shorter", "abcX", "aXc", big_v, {k_header + "       2:  62 b - 58 X\nSTOP, File b ends after 3 characters (0 lines)\n      File a is LONGER\n", 1, false, End::file2_ended}},
      {"-V wide position", text + "1", text + "2", big_v, {k_header + "    1001:  31 1 - 32 2\n", 0}},
      {"-V same", "abc", "abc", big_v, {"Match---:               a = b (3 chars)\n", 0}},
      {"-VA same", "ab", "ab", va, {k_header + "       1:  61 a - 61 a\n       2:  62 b - 62 b\n", 0}},
      {"-VA -mv same", "ab", "ab", {.report = false, .level = 2, .list_all = true, .move = true},
       {k_header + "       1:  61 a - 61 a\n       2:  62 b - 62 b\n", 0, true}},
      {"-VA -mv differ", "ab", "aB", {.report = false, .level = 2, .list_all = true, .move = true},
       {k_header + "       1:  61 a - 61 a\n       2:  62 b - 42 B\n", 0}},
      {"-V -mv differ", "abc", "aXc", {.report = false, .level = 2, .move = true}, {k_header + "       2:  62 b - 58 X\n", 0}},
      {"-mv same", "abc", "abc", mv, {"", 0, true}},
      {"-mv -v same", "abc", "abc", {.level = 1, .move = true}, {"Match---:               a = b (3 chars)\n", 0, true}},
      {"-mv differ", "abc", "abd", mv, {"", 0, false, End::first_difference}},
      {"-v -mv differ", "abc", "abd", {.level = 1, .move = true}, {"Difference at character 3 (line 1)\n", 0, false, End::first_difference}},
      {"-s at level 1, match", "abc", "abc", {.report = false, .level = 1}, {"Match---:               a = b (3 chars)\n", 0}},
      {"-s at level 1, differ", "abc", "abd", {.report = false, .level = 1}, {"", 1, false, End::first_difference}},
      {"list-all at level 1", "abc", "abd", {.level = 1, .list_all = true}, {"Difference at character 3 (line 1)\n", 1, false, End::first_difference}},
  };
  for (const Case& c : cases) {
    for (auto [chunk1, chunk2] : k_chunks) {
      EXPECT_EQ(c.expected, compare(c.a, c.b, c.options, chunk1, chunk2))
          << c.name << " chunks " << chunk1 << "/" << chunk2;
    }
  }
}

// A read error is no end of the input: whatever the options, it is neither a
// match nor a difference in length, and nothing is moved.
TEST(Compare, ReadErrorConcludesNothing) {
  const Options mv_v{.level = 1, .move = true};
  const Options va_mv{.report = false, .level = 2, .list_all = true, .move = true};
  struct Case {
    const char* name;
    std::string a, b;
    Options options;
    std::optional<std::size_t> fail1, fail2;
    Result expected;
  } cases[] = {
      {"FILE1 at once", "abc", "abc", mv_v, 0, {}, {"", 1, false, End::read_error, 1}},
      {"FILE2 midway", "abc", "abc", mv_v, {}, 2, {"", 1, false, End::read_error, 2}},
      {"FILE2 fails where FILE1 ends", "ab", "abc", mv_v, {}, 2, {"", 1, false, End::read_error, 2}},
      {"FILE1 fails where FILE2 ends", "abc", "ab", mv_v, 2, {}, {"", 1, false, End::read_error, 1}},
      {"both, FILE1 told", "abc", "abc", mv_v, 1, 1, {"", 1, false, End::read_error, 1}},
      {"after listing", "abc", "abc", va_mv, 2, {},
       {k_header + "       1:  61 a - 61 a\n       2:  62 b - 62 b\n", 1, false, End::read_error, 1}},
      // The difference comes before the failing position, as a bytewise loop finds it.
      {"difference first", "aXcdef", "aYcdef", {}, {}, 4, {"Difference at character 2 (line 1)\n", 1, false, End::first_difference}},
  };
  for (const Case& c : cases) {
    for (auto [chunk1, chunk2] : k_chunks) {
      EXPECT_EQ(c.expected, compare(c.a, c.b, c.options, chunk1, chunk2, c.fail1, c.fail2))
          << c.name << " chunks " << chunk1 << "/" << chunk2;
    }
  }
}

using fakes::RepeatSource;

TEST(Compare, CountsPastThirtyTwoBits) {
  // Every byte a NL, so the line figure passes 2^31 along with the count.
  const std::int64_t length = (std::int64_t{1} << 31) + 10;
  RepeatSource file1('\n', length);
  RepeatSource file2('\n', length + 1);
  StringReports out;
  const Outcome outcome = duocheck::compare(file1, file2, settings_of({}), out);
  EXPECT_EQ(End::file1_ended, outcome.end);
  EXPECT_EQ("STOP, File a ends after 2147483658 characters (2147483658 lines)\n"
            "      File b is LONGER\n",
            out.text);
}

}  // namespace
