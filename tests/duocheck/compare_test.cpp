/*
 * Checks the file comparison against fixed expectations and against a slow reference. A table of
 * small cases runs through compare and finish, which gather the printed text, exit status and move
 * decision into one Result, with each case repeated for several ways of splitting the inputs into
 * chunks. A seeded test then builds pairs of inputs with their awkward spots at block ends and
 * demands that each dispatch target give the same outcome and text as byte_at_a_time. The
 * remaining tests hold the fast line formatter to the general one and take the counts past 32
 * bits.
 */
#include "duocheck/compare.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "duocheck/messages.hpp"
#include "duocheck/position_line.hpp"
#include "tests/support/fakes.hpp"
#include "tests/support/listed_lines.hpp"
#include "tests/support/targets.hpp"

namespace {

using duocheck::CompareOptions;
using duocheck::Comparison;
using duocheck::End;

using fakes::MemorySource;
using StringReports = fakes::RecordingReport;

// The move option is not part of the comparison's settings: settings_of leaves it out, and finish
// passes it to exit_status and move_due.
struct Options {
  bool report = true;
  int level = 0;
  bool list_all = false;
  bool move = false;
};

// The defaults matter, as most rows fill in only the first members. A row ending in {"", 0} also
// demands that both inputs ended, that no move is due and that no file failed.
struct Result {
  std::string out;
  int status = -1;
  bool move = false;
  End end = End::both_ended;
  int failed_file = 0;
  bool operator==(const Result&) const = default;
};

// Lets gtest print a readable Result when a row fails. The end is cast to a number because an enum
// class has no output operator of its own.
std::ostream& operator<<(std::ostream& os, const Result& r) {
  return os << "out=[" << r.out << "] status=" << r.status << " move=" << r.move
            << " end=" << static_cast<int>(r.end) << " failed=" << r.failed_file;
}

CompareOptions settings_of(const Options& o) { return {"a", "b", o.report, o.level, o.list_all}; }

Result finish(const Comparison& outcome, const Options& o, StringReports& out) {
  // The match line is added here, after the comparison, so this call has to come before out.text
  // is read. It prints nothing for a difference or a read error.
  duocheck::report_match(outcome, settings_of(o), out);
  return {out.text, duocheck::exit_status(outcome, o.move), duocheck::move_due(outcome, o.move),
          outcome.end, outcome.failed_file};
}

// The chunk sizes set how each input is split into spans. The optional fail offsets name the byte
// at which reading that input fails, and an empty one means no failure.
Result compare(const std::string& a, const std::string& b, const Options& o, std::size_t chunk1,
               std::size_t chunk2, std::optional<std::size_t> fail1 = {},
               std::optional<std::size_t> fail2 = {}) {
  MemorySource file1(a, chunk1, fail1);
  MemorySource file2(b, chunk2, fail2);
  StringReports out;
  return finish(fakes::compare_printed(file1, file2, settings_of(o), out), o, out);
}

const std::string k_header = "Differ--:               a - b\n";
const std::string k_match_0 = "Match---:               a = b (0 chars)\n";

// Every row must come out the same however the two inputs are split into
// spans, since the results are those of a byte-by-byte comparison.
constexpr std::array<std::pair<std::size_t, std::size_t>, 5> k_chunks{
    {{1, 1}, {1, 3}, {7, 2}, {256, 300}, {65536, 65536}}};

TEST(Compare, Table) {
  // Turning the report off silences only the line about the first difference. The length message
  // still appears, as in "FILE1 shorter -s", and so does the match line at level 1.
  const Options quiet{.report = false};
  const Options v{.level = 1};
  // Level 2 lists differences and carries on instead of stopping at the first. Inputs of equal
  // length then end as both_ended with status 0 even when bytes differ, though no move is due.
  const Options big_v{.level = 2};
  const Options va{.level = 2, .list_all = true};
  // With the move option a difference in content gives status 0, so only the move flag tells it
  // from a match. A difference in length still gives status 1.
  const Options mv{.report = false, .move = true};
  const std::string text(1000, 'x');
  std::string lines;  // NL at every tenth byte
  for (int i = 0; i < 100; ++i) lines += "123456789\n";
  std::string lines_x = lines;
  lines_x[776] = '!';

  // clang-format off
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
  // clang-format on
  for (const Case& c : cases) {
    // The expected result does not depend on the chunk sizes, from one byte at a time up to spans
    // that hold a whole input.
    for (auto [chunk1, chunk2] : k_chunks) {
      EXPECT_EQ(c.expected, compare(c.a, c.b, c.options, chunk1, chunk2))
          << c.name << " chunks " << chunk1 << "/" << chunk2;
    }
  }
}

// A read error is no end of the input: whatever the options, it is neither a
// match nor a difference in length, and nothing is moved.
TEST(Compare, ReadErrorConcludesNothing) {
  // Level 1 would print a match line and the move option would ask for a move, so an empty text
  // and a false flag show that the error held back both.
  const Options mv_v{.level = 1, .move = true};
  // Rows listed before the failure stay in the output: with reading failing at offset 2, positions
  // 1 and 2 are printed and then the run ends as an error.
  const Options va_mv{.report = false, .level = 2, .list_all = true, .move = true};
  struct Case {
    const char* name;
    std::string a, b;
    Options options;
    // Offsets count from 0, so a value equal to the length of the other input makes the error
    // coincide with that input's end. The error must win there, because the failing input has not
    // been shown to be longer.
    std::optional<std::size_t> fail1, fail2;
    Result expected;
  } cases[] = {
      {"FILE1 at once", "abc", "abc", mv_v, 0, {}, {"", 1, false, End::read_error, 1}},
      {"FILE2 midway", "abc", "abc", mv_v, {}, 2, {"", 1, false, End::read_error, 2}},
      {"FILE2 fails where FILE1 ends",
       "ab",
       "abc",
       mv_v,
       {},
       2,
       {"", 1, false, End::read_error, 2}},
      {"FILE1 fails where FILE2 ends",
       "abc",
       "ab",
       mv_v,
       2,
       {},
       {"", 1, false, End::read_error, 1}},
      {"both, FILE1 told", "abc", "abc", mv_v, 1, 1, {"", 1, false, End::read_error, 1}},
      {"after listing",
       "abc",
       "abc",
       va_mv,
       2,
       {},
       {k_header + "       1:  61 a - 61 a\n       2:  62 b - 62 b\n", 1, false, End::read_error,
        1}},
      // The difference comes before the failing position, as a bytewise loop finds it.
      {"difference first",
       "aXcdef",
       "aYcdef",
       {},
       {},
       4,
       {"Difference at character 2 (line 1)\n", 1, false, End::first_difference}},
  };
  for (const Case& c : cases) {
    for (auto [chunk1, chunk2] : k_chunks) {
      EXPECT_EQ(c.expected, compare(c.a, c.b, c.options, chunk1, chunk2, c.fail1, c.fail2))
          << c.name << " chunks " << chunk1 << "/" << chunk2;
    }
  }
}

using fakes::RepeatSource;

// ---- Every dispatch path of the comparer against a byte-at-a-time
// comparison, on seeded pairs whose differences, NLs, chunk ends and length
// differences sit at the ends of the kernels' blocks.

struct Recorded {
  Comparison outcome;
  std::string text;
};

// Compares member by member, so a failure names the figure that is off. The texts can be large, so
// only their sizes are printed.
void expect_same(const Recorded& expected, const Recorded& got, const std::string& context) {
  const Comparison& e = expected.outcome;
  const Comparison& g = got.outcome;
  EXPECT_EQ(static_cast<int>(e.end), static_cast<int>(g.end)) << context;
  EXPECT_EQ(e.char_count, g.char_count) << context;
  EXPECT_EQ(e.line_number, g.line_number) << context;
  EXPECT_EQ(e.listed_count, g.listed_count) << context;
  EXPECT_EQ(e.matched, g.matched) << context;
  EXPECT_EQ(e.failed_file, g.failed_file) << context;
  EXPECT_EQ(e.error_code, g.error_code) << context;
  EXPECT_TRUE(expected.text == got.text)
      << context << "\nexpected " << expected.text.size() << " bytes, got " << got.text.size();
}

// One byte of each input per step, as the comparison is defined; FAIL is
// where reading an input fails (that byte is never delivered).
Recorded byte_at_a_time(const std::string& a, const std::string& b, const CompareOptions& s,
                        std::optional<std::size_t> fail1, std::optional<std::size_t> fail2) {
  Recorded run;
  Comparison& r = run.outcome;
  auto print = [&](std::string_view format, std::initializer_list<common::Arg> args) {
    run.text += common::format(format, args);
  };
  for (std::size_t i = 0;; ++i) {
    // An empty optional equals no index, so an input without a fail offset never fails. Errors are
    // tested before ends, and FILE1 before FILE2, which settles what is told when several fall on
    // the same index.
    const bool error1 = fail1 == i;
    const bool error2 = fail2 == i;
    if (error1 || error2) {
      r.end = End::read_error;
      r.failed_file = error1 ? 1 : 2;
      r.error_code = EIO;
      return run;
    }
    const bool end1 = i == a.size();
    const bool end2 = i == b.size();
    if (end1 && end2) {
      r.end = End::both_ended;
      return run;
    }
    if (end1 || end2) {
      r.end = end1 ? End::file1_ended : End::file2_ended;
      // line_number starts at 1 and goes up after each NL of FILE1, so one less is the number of
      // NLs passed. For "a\nb\nc" against "a\nb\n" it has reached 3, and 2 lines are printed. The
      // input that ended is named first, the longer one second.
      print(duocheck::k_report_length,
            {end1 ? s.name1 : s.name2, r.char_count, r.line_number - 1, end1 ? s.name2 : s.name1});
      return run;
    }
    const auto x = static_cast<std::uint8_t>(a[i]);
    const auto y = static_cast<std::uint8_t>(b[i]);
    // Counted before the bytes are compared, so positions start at 1 and the differing byte itself
    // is included.
    ++r.char_count;
    if (x != y) {
      // Cleared at every level. A listing run goes on to the end of the inputs, and this flag is
      // then what records that they differed.
      r.matched = false;
      if (s.level < 2) {
        if (s.report) print(duocheck::k_report_difference, {r.char_count, r.line_number});
        r.end = End::first_difference;
        return run;
      }
    }
    if (s.level == 2 && (s.list_all || x != y)) {
      // The header waits for the first row, so a level 2 run that finds nothing to list prints no
      // header.
      if (r.listed_count == 0) print(duocheck::k_report_list_header, {s.name1, s.name2});
      ++r.listed_count;
      // Bytes below 0x20 appear as a blank beside their hex value, so a NL cannot break the row.
      // Bytes from 0x7f up are shown as they are.
      print(duocheck::k_report_position,
            {r.char_count, x, x < 0x20 ? ' ' : x, y, y < 0x20 ? ' ' : y});
    }
    // Only NLs of FILE1 count, and only after the byte has been reported, so a difference at a NL
    // belongs to the line which that NL ends.
    if (x == '\n') ++r.line_number;
  }
}

// Where the kernels' blocks end: the vector steps, the 64-byte masks, the
// 4 KiB runs of masks, the lane sums of the counting kernels, the chunks.
std::vector<std::size_t> edges(std::size_t chunk1, std::size_t chunk2) {
  // Yields the last byte of each block and the first of the next: step 64 gives 63, 64, 127, 128
  // and so on. Both chunk sizes must be at least 1, as a step of 0 would loop forever. Repeated
  // offsets are kept, so ends shared by several steps are picked more often.
  std::vector<std::size_t> out;
  for (std::size_t step : {std::size_t{16}, std::size_t{32}, std::size_t{64}, std::size_t{4064},
                           std::size_t{4096}, std::size_t{8064}, chunk1, chunk2}) {
    for (std::size_t at = step; at <= 140000; at += step) {
      out.push_back(at - 1);
      out.push_back(at);
      if (step < 64 && at > 700) break;  // the small steps only near the start
    }
  }
  return out;
}

TEST(Compare, EveryPathMatchesTheByteAtATimeComparison) {
  const std::size_t k_chunk_sizes[] = {1, 3, 63, 64, 65, 700, 4095, 4096, 8064, 65536};
  // The fixed seed gives the same rounds on every run, so the round number in a failure message is
  // enough to find the pair again.
  std::mt19937 random(41);
  // Gives 0 to n - 1, so n must not be 0; the callers below see to that.
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  for (int round = 0; round < 400; ++round) {
    CompareOptions s{"a", "b"};
    s.report = pick(4) != 0;
    s.level = static_cast<int>(pick(3));
    s.list_all = pick(4) == 0;
    // Here every byte becomes a row of 23 characters, so the inputs are kept to 20000 bytes;
    // 140000 would print over 3 MB for the reference and again for each target.
    const bool every = s.level == 2 && s.list_all;
    const std::size_t chunk1 =
        pick(3) == 0 ? 1 + pick(9000) : k_chunk_sizes[pick(std::size(k_chunk_sizes))];
    const std::size_t chunk2 =
        pick(3) == 0 ? 1 + pick(9000) : k_chunk_sizes[pick(std::size(k_chunk_sizes))];

    // FILE1: NL-heavy or sparse text bytes, sometimes all NL.
    const std::size_t limit = every ? 20000 : 140000;
    std::size_t length = pick(4) == 0 ? pick(300) : pick(limit);
    const std::vector<std::size_t> at_edges = edges(chunk1, chunk2);
    // In half the rounds the length is moved to a block end, from one byte below it to two above,
    // where the kernels pass from whole blocks to the leftover bytes.
    if (pick(2) == 0) length = std::min(limit, at_edges[pick(at_edges.size())] + pick(3));
    // A value of 1 makes every byte a NL, which drives the line counting hardest; 80 leaves NLs
    // rare.
    const unsigned nl_one_in = std::array<unsigned, 4>{1, 2, 8, 80}[pick(4)];
    std::string a(length, '\0');
    for (char& c : a) c = random() % nl_one_in == 0 ? '\n' : static_cast<char>(random());

    // FILE2: differences at block ends, at NLs, anywhere, or none.
    std::string b = a;
    // A third of the rounds have no differences. A quarter of the others get a dense spread of up
    // to one per byte, and the rest get one to six.
    const std::size_t differences = pick(3) == 0   ? 0
                                    : pick(4) == 0 ? length / (1 + pick(50))
                                                   : 1 + pick(6);
    // The length test also protects the body, which takes remainders by length.
    for (std::size_t d = 0; d < differences && length > 0; ++d) {
      std::size_t at = pick(2) == 0 ? at_edges[pick(at_edges.size())] % length : pick(length);
      // Moves some differences onto the next NL of FILE1, where the order of reporting and line
      // counting matters.
      if (pick(3) == 0) {
        const std::size_t nl = a.find('\n', at);
        if (nl != std::string::npos) at = nl;
      }
      // The XOR value is 1 to 255, never 0, so that branch always changes the byte. Writing a NL
      // may leave the byte as it was, which is harmless because the expected result is worked out
      // from the finished strings.
      b[at] = pick(4) == 0 ? '\n' : static_cast<char>(b[at] ^ static_cast<char>(1 + pick(255)));
    }
    // One input a little longer, or cut at an edge.
    switch (pick(4)) {
      case 0:
        // The surplus consists of NLs, so counting past the end of FILE1 would show up in the line
        // figure.
        b += std::string(1 + pick(100), '\n');
        break;
      case 1:
        // Removes up to four bytes but never more than there are, leaving FILE2 the longer one
        // unless nothing is removed.
        a.resize(a.size() - std::min(a.size(), pick(5)));
        break;
      default:
        break;
    }
    std::optional<std::size_t> fail1;
    std::optional<std::size_t> fail2;
    // One round in eight has one input fail. The offset may equal the original length, so the
    // failure can meet the end of the input, or lie beyond a shortened FILE1 and never be reached.
    if (pick(8) == 0) (pick(2) == 0 ? fail1 : fail2) = pick(length + 1);

    // Worked out once per round, since the result must not depend on the target.
    const Recorded expected = byte_at_a_time(a, b, s, fail1, fail2);
    for (const simd::Target p : testsupport::targets_under_test()) {
      const testsupport::TargetGuard guard(p);
      // Listed positions through the line formatter, many at a time, as the
      // program writes them.
      MemorySource file1(a, chunk1, fail1);
      MemorySource file2(b, chunk2, fail2);
      fakes::RecordingReport out;
      // The listed rows go into the same string as the report, so the comparison of texts also
      // checks their order, such as rows before a closing length message.
      fakes::TextLines lines(out.text, duocheck::LineEnd::nl);
      Recorded got;
      // report_match is not called here, and byte_at_a_time prints no match line either, so the
      // two texts correspond.
      got.outcome = duocheck::compare(file1, file2, s, out, lines);
      got.text = out.text;
      expect_same(expected, got,
                  "round " + std::to_string(round) + " " + testsupport::name(p) + " lengths " + std::to_string(a.size()) +
                      "/" + std::to_string(b.size()) + " chunks " + std::to_string(chunk1) + "/" +
                      std::to_string(chunk2) + " level " + std::to_string(s.level));
    }
  }
}

// The line formatter gives the bytes of the general formatter.
TEST(PositionLine, SameAsTheReportText) {
  std::vector<std::int64_t> positions{0,        1,        9,         10,           99,       100,
                                      12345678, 99999999, 100000000, 123456789012, INT64_MAX};
  // Adds both sides of each change in digit count, such as 99 and 100. The bound keeps p *= 10
  // from overflowing: the last p used is 10^17, and 10^18 still fits.
  for (std::int64_t p = 1; p <= INT64_MAX / 10; p *= 10) {
    positions.push_back(p - 1);
    positions.push_back(p);
  }
  for (std::int64_t position : positions) {
    for (int x = 0; x < 256; ++x) {
      // Even positions go through all 65536 byte pairs. Odd ones take only seven values of y, 0 to
      // 222 in steps of 37, which keeps the number of lines down.
      for (int y = 0; y < 256; y += position % 2 == 0 ? 1 : 37) {
        const auto a = static_cast<std::uint8_t>(x);
        const auto b = static_cast<std::uint8_t>(y);
        const std::string expected = common::format(
            duocheck::k_report_position, {position, a, a < 0x20 ? ' ' : a, b, b < 0x20 ? ' ' : b});
        char line[duocheck::k_position_line_max];
        // position_line runs as an argument, so line is filled before the string constructor
        // copies from it. The returned length sets how much is copied, so no terminating zero is
        // needed.
        ASSERT_EQ(expected, std::string(line, duocheck::position_line(position, a, b,
                                                                      duocheck::LineEnd::nl, line)))
            << position;
        // The expected row with its final NL replaced by CR NL; nothing else may change with the
        // line end.
        const std::string crlf = expected.substr(0, expected.size() - 1) + "\r\n";
        ASSERT_EQ(crlf, std::string(line, duocheck::position_line(position, a, b,
                                                                  duocheck::LineEnd::cr_nl, line)))
            << position;
      }
    }
  }
}

TEST(Compare, CountsPastThirtyTwoBits) {
  // Every byte a NL, so the line figure passes 2^31 along with the count.
  const std::int64_t length = (std::int64_t{1} << 31) + 10;
  RepeatSource file1('\n', length);
  // One byte longer than FILE1, so the run ends with the length message, which prints both the
  // character and the line figure.
  RepeatSource file2('\n', length + 1);
  StringReports out;
  const Comparison outcome = fakes::compare_printed(file1, file2, settings_of({}), out);
  EXPECT_EQ(End::file1_ended, outcome.end);
  EXPECT_EQ(
      "STOP, File a ends after 2147483658 characters (2147483658 lines)\n"
      "      File b is LONGER\n",
      out.text);
}

}  // namespace
