// Black-box tests: the built duocheck on real files and real standard streams.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/cli/version.hpp"
#include "tests/support/blackbox.hpp"
#include "tests/support/platform.hpp"

namespace {

using blackbox::crlf;
using blackbox::Files;
using blackbox::files_in;
using blackbox::write_files;

// The text ends its lines in bare \n, as the row tables here do. Tests that compare a run's output
// directly pass their expected text through crlf() first, because the program writes \r\n. The
// version macro is joined in at compile time, so the screen follows version.hpp.
const std::string k_help_text =
    "\n"
    "Compares two files, byte for byte, reports only if they do NOT match.\n"
    "\n"
    "Usage:  duocheck  FILE1  FILE2   OPTIONS\n"
    "\n"
    "duocheck (eoltools " EOLTOOLS_VERSION
    "), OPTIONS include:\n"
    "\n"
    "-s    silently, only return status even if files differ (also -q)\n"
    "-v    verbose mode also prints matches and file lengths\n"
    "-V    very verbose prints hex value of all differences\n"
    "-VA   very verbose prints hex value of ALL chars in both files\n"
    "-mv   move FILE1 to FILE2 if files match\n"
    "\n"
    "    (Options may be in any order and come anywhere on command line.)\n"
    "\n";
const std::string k_help = crlf(k_help_text);

// A message followed by the help screen. Appended rather than written as
// "literal" + std::string, which g++ 12 -O3 on s390x flags with a false -Wrestrict.
std::string with_help(std::string message) {
  // The message has to bring its own line end, since the help text is appended directly. It is
  // taken by value, so the append works on this function's own copy.
  message += k_help_text;
  return message;
}

// Names in args are resolved against cwd, which is why the tests can pass short names such as "a"
// and find them again in the reports. With as_nobody the run is meant for an unprivileged user,
// which the permission tests need because root ignores mode bits.
blackbox::Result duocheck(const std::vector<std::string>& args, const std::string& cwd,
                          bool as_nobody = false) {
  return blackbox::run(DUOCHECK_PATH,
                       {.args = args, .cwd = cwd, .as_nobody = as_nobody, .timeout_seconds = 20});
}

// Fields of a row, in order: label, files to create, arguments, expected standard output, expected
// standard error, exit status, and optionally the files left afterwards. Rows that expect a move
// fill in the last field; the others leave it empty or out.
void check_rows(const std::vector<blackbox::Row>& rows) {
  blackbox::check_rows(DUOCHECK_PATH, rows);
}

// Arguments are judged from left to right, one at a time, for both length and spelling: '-x'
// before an 80-character name reports the option, the reverse order reports "Argument 1".
// Positions count from 1 and include options. A third name is reported as an invalid option, and
// "FILES not specified" comes only when the scan itself found nothing wrong.
TEST(ArgumentScan, FirstErrorAndHelpScreen) {
  // 80 characters is the shortest length refused; the test of 79 characters below holds the other
  // side of the limit.
  const std::string long80(80, 'n');
  const Files abc{{"a", "x"}, {"b", "y"}, {"c", "z"}};
  // Only the first error counts; nothing after it is looked at (the last three).
  // clang-format off
  check_rows({
      {"(none)", abc, {}, "", k_help_text, 1},
      {"'a'", abc, {"a"}, "", with_help("\nFILES not specified.\n"), 1},
      {"'-v', '-mv'", abc, {"-v", "-mv"}, "", with_help("\nFILES not specified.\n"), 1},
      {"'a', 'b', 'c'", abc, {"a", "b", "c"}, "", with_help("Invalid option:  c\n"), 1},
      {"'-'", abc, {"-"}, "", with_help("Invalid option:  -\n"), 1},
      {"'a', 'b', '-S'", abc, {"a", "b", "-S"}, "", with_help("Invalid option:  -S\n"), 1},
      {"'-vA', 'a', 'b'", abc, {"-vA", "a", "b"}, "", with_help("Invalid option:  -vA\n"), 1},
      {"'--v'", abc, {"--v"}, "", with_help("Invalid option:  --v\n"), 1},
      {"'-vv'", abc, {"-vv"}, "", with_help("Invalid option:  -vv\n"), 1},
      {"'-MV'", abc, {"-MV"}, "", with_help("Invalid option:  -MV\n"), 1},
      {"'-va'", abc, {"-va"}, "", with_help("Invalid option:  -va\n"), 1},
      {"'-s '", abc, {"-s "}, "", with_help("Invalid option:  -s \n"), 1},
      {"'a', long80", abc, {"a", long80}, "", with_help("Argument 2 is too long.\n"), 1},
      {"'-v', '-' + std::string(79, 'v')", abc, {"-v", std::string("-").append(79, 'v')}, "", with_help("Argument 2 is too long.\n"), 1},
      {"'-x', long80", abc, {"-x", long80}, "", with_help("Invalid option:  -x\n"), 1},
      {"long80, '-x'", abc, {long80, "-x"}, "", with_help("Argument 1 is too long.\n"), 1},
      {"'a', 'b', 'c', '-x'", abc, {"a", "b", "c", "-x"}, "", with_help("Invalid option:  c\n"), 1},
  });
  // clang-format on
}

// --help and --version are answered on standard output wherever they stand,
// unless an earlier argument was wrong; nothing is compared.
TEST(ArgumentScan, HelpAndVersionOnStandardOutput) {
  const std::string version = "duocheck (eoltools " EOLTOOLS_VERSION ")\n";
  // The contents are equal, so the row with -mv would meet the condition for a move if --help did
  // not end the run first.
  const Files ab{{"a", "x"}, {"b", "x"}};
  // clang-format off
  check_rows({
      {"'--help'", ab, {"--help"}, k_help_text, "", 0},
      {"'--version'", ab, {"--version"}, version, "", 0},
      {"'-mv', 'a', 'b', '--help'", ab, {"-mv", "a", "b", "--help"}, k_help_text, "", 0},
      {"'a', '--version', 'missing'", ab, {"a", "--version", "missing"}, version, "", 0},
      {"'--version', '--help'", ab, {"--version", "--help"}, version, "", 0},
      {"'a', 'b', 'c', '--help'", ab, {"a", "b", "c", "--help"}, "", with_help("Invalid option:  c\n"), 1},
      {"'--helpx'", ab, {"--helpx"}, "", with_help("Invalid option:  --helpx\n"), 1},
      {"'--', 'a', 'b'", ab, {"--", "a", "b"}, "", with_help("Invalid option:  --\n"), 1},
      {"'--Help'", ab, {"--Help"}, "", with_help("Invalid option:  --Help\n"), 1},
  });
  // clang-format on
}

// 79 characters is the longest argument accepted. Both names are that long, so the report line
// also shows that neither is cut short.
TEST(ArgumentScan, SeventyNineCharactersAreANameOrAnOption) {
  blackbox::TempDir dir;
  const std::string name1(79, 'a');
  // 78 letters and one digit make 79 again, and keep the name distinct from name1.
  const std::string name2 = std::string(78, 'b') + "2";
  write_files(dir, {{name1, "same"}, {name2, "same"}});
  const blackbox::Result r = duocheck({"-v", name1, name2}, dir.path());
  EXPECT_EQ(crlf("Match---:               " + name1 + " = " + name2 + " (4 chars)\n"), r.out);
  EXPECT_EQ("", r.err);
  EXPECT_EQ(0, r.status);
}

// Names are fixed as a and b, so a listing of other files needs its own header. It comes once,
// before the rows of -V and -VA; two empty files under -VA have no rows and get the match line
// instead.
const std::string k_header = "Differ--:               a - b\n";

TEST(Reports, FormatsAndStatuses) {
  const Files same{{"a", "abc"}, {"b", "abc"}};
  const Files differ{{"a", "abc"}, {"b", "abd"}};
  // The three common bytes are equal, so only the length can tell these files apart.
  const Files prefix{{"a", "abc"}, {"b", "abcd"}};
  // The line count here is the number of newlines, not a line number: "abc" has 0 lines, while
  // "a\nb\n" has 2. This report is expected even with -s, unlike the one for a differing byte.
  const std::string length_a =
      "STOP, File a ends after 3 characters (0 lines)\n      File b is LONGER\n";
  // clang-format off
  check_rows({
      {"silent match", same, {"a", "b"}, "", "", 0, {}},
      {"match -v", same, {"a", "b", "-v"}, "Match---:               a = b (3 chars)\n", "", 0, {}},
      {"empty -VA", {{"a", ""}, {"b", ""}}, {"-VA", "a", "b"}, "Match---:               a = b (0 chars)\n", "", 0, {}},
      {"difference", differ, {"a", "b"}, "Difference at character 3 (line 1)\n", "", 1, {}},
      {"difference -s", differ, {"-s", "a", "b"}, "", "", 1, {}},
      {"difference -q", differ, {"a", "-q", "b"}, "", "", 1, {}},
      {"difference on line 3", {{"a", "a\nb\nX"}, {"b", "a\nb\nY"}}, {"a", "b"},
       "Difference at character 5 (line 3)\n", "", 1, {}},
      {"FILE1 shorter", prefix, {"a", "b"}, length_a, "", 1, {}},
      {"FILE1 shorter -s", prefix, {"a", "b", "-s"}, length_a, "", 1, {}},
      {"FILE2 shorter", {{"a", "a\nb\nc"}, {"b", "a\nb\n"}}, {"a", "b"},
       "STOP, File b ends after 4 characters (2 lines)\n      File a is LONGER\n", "", 1, {}},
      {"-V", {{"a", "aXc"}, {"b", "aYc"}}, {"a", "b", "-V"}, k_header + "       2:  58 X - 59 Y\n", "", 0, {}},
      {"-V bytes", {{"a", "\n\xe9\x7f" "c"}, {"b", "\x1a\xe9\x80" "d"}}, {"a", "b", "-V"},
       k_header + "       1:  0a   - 1a  \n       3:  7f \x7f - 80 \x80\n       4:  63 c - 64 d\n", "", 0, {}},
      {"-VA", {{"a", "ab"}, {"b", "ab"}}, {"-VA", "a", "b"},
       k_header + "       1:  61 a - 61 a\n       2:  62 b - 62 b\n", "", 0, {}},
      // The last of -s, -q and -v sets the report switch; the last of -v, -V
      // and -VA sets the level.
      {"-v -s match", same, {"-v", "-s", "a", "b"}, "Match---:               a = b (3 chars)\n", "", 0, {}},
      {"-v -s differ", differ, {"-v", "-s", "a", "b"}, "", "", 1, {}},
      {"-s -v differ", differ, {"-s", "-v", "a", "b"}, "Difference at character 3 (line 1)\n", "", 1, {}},
      {"-VA -v match", same, {"-VA", "-v", "a", "b"}, "Match---:               a = b (3 chars)\n", "", 0, {}},
      {"-VA -v differ", differ, {"-VA", "-v", "a", "b"}, "Difference at character 3 (line 1)\n", "", 1, {}},
      {"-v -V", differ, {"-v", "-V", "a", "b"}, k_header + "       3:  63 c - 64 d\n", "", 0, {}},
      {"-V -v", differ, {"-V", "-v", "a", "b"}, "Difference at character 3 (line 1)\n", "", 1, {}},
  });
  // clang-format on
}

// Listings of many thousand lines, through a pipe and into a file, against
// lines spelt here with the C library; also of inputs large enough (over
// 1 MiB) that the listing is written beside the comparison.
TEST(Reports, LongListings) {
  // One size lies below 1 MiB and the other, 3145728 bytes, above it, so both ways of writing the
  // listing are run.
  for (const std::size_t size : {std::size_t{300000}, std::size_t{3} << 20}) {
    SCOPED_TRACE(size);
    // The seed is fixed and the generator's sequence is set by the C++ standard, so a failure can
    // be repeated. Plain % is used below because the results of the library's distributions differ
    // between implementations.
    std::mt19937 random(43);
    std::string a(size, '\0');
    for (char& c : a) c = random() % 8 == 0 ? '\n' : static_cast<char>(random());
    std::string b = a;
    for (std::size_t i = 0; i < b.size(); ++i) {
      // About one byte in twenty is changed. The XOR operand lies between 1 and 255 and is never
      // 0, so a chosen byte really differs: 0x41 ^ 0x01 gives 0x40.
      if (random() % 20 == 0)
        b[i] = static_cast<char>(b[i] ^ static_cast<char>(1 + random() % 255));
    }
    // Four extra bytes make b the longer file, so the -V run must end with a length report after
    // its rows.
    b += "tail";
    // Builds the expected output independently of the program: every = false gives the rows of -V,
    // true those of -VA. Rows carry their own \r\n, so only the header goes through crlf().
    auto listing = [](const std::string& x, const std::string& y, std::size_t common, bool every) {
      std::string out = crlf(k_header);
      for (std::size_t i = 0; i < common; ++i) {
        // Without the unsigned type a byte such as 0xe9 could be sign-extended and printed as
        // ffffffe9.
        const auto p = static_cast<unsigned char>(x[i]);
        const auto q = static_cast<unsigned char>(y[i]);
        if (!every && p == q) continue;
        char line[64];
        // A row is 24 characters for positions up to eight digits, well within the buffer. Control
        // bytes become a blank, so 0x0a prints as "0a" and a space; 0x7f and above are written
        // raw.
        const int n = std::snprintf(line, sizeof line, "%8zu:  %02x %c - %02x %c\r\n", i + 1, p,
                                    p < 0x20 ? ' ' : p, q, q < 0x20 ? ' ' : q);
        out.append(line, static_cast<std::size_t>(n));
      }
      return out;
    };
    char report[128];
    std::snprintf(
        report, sizeof report,
        "STOP, File a ends after %zu characters (%zu lines)\r\n      File b is LONGER\r\n", size,
        static_cast<std::size_t>(std::count(a.begin(), a.end(), '\n')));
    const std::string length_report = report;
    // -VA prints a row for each byte, so a prefix is enough: 5000 rows of 24 characters are 120000
    // bytes. Both prefixes have the same length, which leaves out the length report and makes the
    // status 0.
    const std::string va_a = a.substr(0, 5000);
    const std::string va_b = b.substr(0, 5000);
    blackbox::TempDir dir;
    write_files(dir, {{"a", a}, {"b", b}, {"va_a", va_a}, {"va_b", va_b}});
    for (auto out : {blackbox::Output::pipe, blackbox::Output::file}) {
      const blackbox::Result listed =
          blackbox::run(DUOCHECK_PATH, {.args = {"-V", "a", "b"}, .out = out, .cwd = dir.path()});
      // Compared inside EXPECT_TRUE so that a failure prints the size and not megabytes of
      // listing.
      EXPECT_TRUE(listing(a, b, a.size(), false) + length_report == listed.out)
          << listed.out.size();
      EXPECT_EQ("", listed.err);
      // The 1 comes from the unequal lengths; listed differences alone would give 0, as in the -VA
      // run below.
      EXPECT_EQ(1, listed.status);
      const blackbox::Result every = blackbox::run(
          DUOCHECK_PATH, {.args = {"-VA", "va_a", "va_b"}, .out = out, .cwd = dir.path()});
      // listing() starts with the header for a and b. Its length is cut off here so that the
      // header naming va_a and va_b can take its place.
      const std::string expected =
          listing(va_a, va_b, va_a.size(), true).substr(crlf(k_header).size());
      EXPECT_TRUE(crlf("Differ--:               va_a - va_b\n") + expected == every.out)
          << every.out.size();
      EXPECT_EQ(0, every.status);
    }
  }
}

// A move needs a full match, whatever the report level: -VA moves as well. A differing byte under
// -mv gives status 0 with both files kept, where the same pair without -mv gives 1, so status 0
// does not prove that a move took place. A length difference still gives 1.
TEST(Move, EachEnd) {
  const Files same{{"a", "abc"}, {"b", "abc"}};
  const Files moved{{"b", "abc"}};
  const Files differ{{"a", "abc"}, {"b", "abd"}};
  // clang-format off
  check_rows({
      {"match", same, {"-mv", "a", "b"}, "", "", 0, moved},
      {"onto a missing name", {{"a", "abc"}}, {"a", "b", "-mv"}, "", "Cannot find b\n", 1, {}},
      {"match -v after", same, {"-mv", "-v", "a", "b"}, "Match---:               a = b (3 chars)\n", "", 0, moved},
      {"match -v before", same, {"-v", "-mv", "a", "b"}, "Match---:               a = b (3 chars)\n", "", 0, moved},
      {"difference", differ, {"a", "b", "-mv"}, "", "", 0, {}},
      {"difference -v -mv", differ, {"-v", "-mv", "a", "b"}, "Difference at character 3 (line 1)\n", "", 0, {}},
      {"prefix", {{"a", "ab"}, {"b", "abc"}}, {"-mv", "a", "b"},
       "STOP, File a ends after 2 characters (0 lines)\n      File b is LONGER\n", "", 1, {}},
      {"-V difference", {{"a", "abc"}, {"b", "aXc"}}, {"-V", "-mv", "a", "b"},
       k_header + "       2:  62 b - 58 X\n", "", 0, {}},
      {"-VA match", {{"a", "ab"}, {"b", "ab"}}, {"-mv", "-VA", "a", "b"},
       k_header + "       1:  61 a - 61 a\n       2:  62 b - 62 b\n", "", 0, {{"b", "ab"}}},
  });
  // clang-format on
}

// Both files hold the same bytes, so contents cannot show which one survived; inode, mode and
// modification time can.
TEST(Move, TheFormerFile1KeepsItsModeAndTimes) {
  blackbox::TempDir dir;
  write_files(dir, {{"a", "same\n"}, {"b", "same\n"}});
  ASSERT_EQ(0, chmod((dir / "a").c_str(), 0600));
  // Access time and modification time, set after the file is written because writing would renew
  // the latter. Only the modification time is checked later, as reading the file may update the
  // access time.
  const timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(0, utimensat(AT_FDCWD, (dir / "a").c_str(), times, 0));
  struct stat before {};
  ASSERT_EQ(0, stat((dir / "a").c_str(), &before));

  const blackbox::Result r = duocheck({"a", "b", "-mv"}, dir.path());
  EXPECT_EQ(0, r.status);
  EXPECT_EQ((Files{{"b", "same\n"}}), files_in(dir));
  struct stat after {};
  ASSERT_EQ(0, stat((dir / "b").c_str(), &after));
  // An equal inode means the file itself was renamed; a copy onto b would have another one.
  EXPECT_EQ(before.st_ino, after.st_ino);
  // The mask drops the file type bits, leaving the permissions to compare.
  EXPECT_EQ(0600U, after.st_mode & 07777);
  EXPECT_EQ(1000000000, after.st_mtim.tv_sec);
}

// Both names denote one file: moving it onto itself must not delete it.
TEST(Move, OneFileUnderTwoNamesSurvives) {
  // A plain rename would do harm in the symbolic link cases: link renamed onto f leaves a link
  // that points to itself, and f renamed onto link removes the name f.
  struct Case {
    const char* name;
    std::vector<std::string> args;
  } cases[] = {
      {"same name", {"f", "f"}},        {"dot path", {"f", "./f"}},
      {"hard link", {"f", "hard"}},     {"link as FILE2", {"f", "link"}},
      {"link as FILE1", {"link", "f"}},
  };
  for (const Case& c : cases) {
    for (bool verbose : {false, true}) {
      // A new folder for each run, so that damage done by one case cannot reach the next.
      blackbox::TempDir dir;
      blackbox::write_file(dir / "f", "precious\n");
      ASSERT_EQ(0, link((dir / "f").c_str(), (dir / "hard").c_str()));
      // The target is relative to the link's own folder, so it resolves to f wherever the
      // temporary folder lies.
      ASSERT_EQ(0, symlink("f", (dir / "link").c_str()));
      std::vector<std::string> args = c.args;
      args.push_back("-mv");
      if (verbose) args.push_back("-v");
      const blackbox::Result r = duocheck(args, dir.path());
      // "precious" and its newline make 9 characters.
      const std::string match =
          "Match---:               " + c.args[0] + " = " + c.args[1] + " (9 chars)\n";
      EXPECT_EQ(verbose ? crlf(match) : "", r.out) << c.name;
      EXPECT_EQ("", r.err) << c.name;
      EXPECT_EQ(0, r.status) << c.name;
      // All three names must remain, so a run that dropped just the second name would fail here
      // too.
      EXPECT_EQ((std::vector<std::string>{"f", "hard", "link"}), blackbox::list_dir(dir.path()))
          << c.name;
      // Reading through the link checks two things at once: that it still leads to f and that f
      // kept its contents.
      EXPECT_EQ("precious\n", blackbox::read_file(dir / "link")) << c.name;
    }
  }
}

// A move that fails leaves both files as they were and says so.
TEST(Move, FailureIsReportedAndChangesNothing) {
  SKIP_ON_WINDOWS("a folder's permission bits and an unprivileged user");
  blackbox::TempDir dir;
  ASSERT_EQ(0, mkdir((dir / "ro").c_str(), 0755));
  write_files(dir, {{"ro/a", "abc"}, {"ro/b", "abc"}});
  // Renaming needs write permission on the folder, not on the files. With 0555 both files can
  // still be read and compared, so the run gets as far as the move. The files have to be written
  // before this.
  ASSERT_EQ(0, chmod((dir / "ro").c_str(), 0555));
  const blackbox::Result r = duocheck({"-v", "-mv", "ro/a", "ro/b"}, dir.path(), true);
  // Restored before the checks, so that the folder can be emptied again however the test ends.
  chmod((dir / "ro").c_str(), 0755);
  // Without root the run may meet a file system that does not enforce the mode; success then says
  // nothing about failed moves. Under root there is no such way out, and a success fails the test.
  if (!blackbox::running_as_root() && r.status == 0) GTEST_SKIP() << "the folder stayed writable";
  // The match report comes before the move.
  EXPECT_EQ(crlf("Match---:               ro/a = ro/b (3 chars)\n"), r.out);
  EXPECT_EQ(crlf("Cannot move ro/a to ro/b: Permission denied\n"), r.err);
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("abc", blackbox::read_file(dir / "ro/a"));
  EXPECT_EQ("abc", blackbox::read_file(dir / "ro/b"));
}

// A folder on another file system than /tmp, or none.
std::string other_file_system_dir() {
  struct stat tmp {};
  struct stat shm {};
  // Different st_dev values mean different file systems, between which rename() fails. An empty
  // result also covers a folder that cannot be examined.
  if (stat("/tmp", &tmp) != 0 || stat("/dev/shm", &shm) != 0 || tmp.st_dev == shm.st_dev) return {};
  // mkdtemp() writes the chosen name over the X's, so this has to be a writable array. The caller
  // must delete the folder.
  char name[] = "/dev/shm/duocheck-test-XXXXXX";
  return mkdtemp(name) != nullptr ? name : std::string();
}

// A rename across file systems is refused by the platform, and the run is expected to report that
// instead of copying and deleting.
TEST(Move, AcrossFileSystemsKeepsFile2) {
  const std::string other = other_file_system_dir();
  if (other.empty()) GTEST_SKIP() << "no second file system at /dev/shm";
  blackbox::TempDir dir;
  blackbox::write_file(other + "/a", "abc");
  blackbox::write_file(dir / "b", "abc");
  const blackbox::Result r = duocheck({other + "/a", "b", "-mv"}, dir.path());
  // Contents are saved first, so the folder outside TempDir can be removed before any check runs.
  const std::string left_a = blackbox::read_file(other + "/a");
  unlink((other + "/a").c_str());
  rmdir(other.c_str());
  EXPECT_EQ("", r.out);
  EXPECT_EQ(crlf("Cannot move " + other + "/a to b: Invalid cross-device link\n"), r.err);
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("abc", left_a);
  EXPECT_EQ("abc", blackbox::read_file(dir / "b"));
}

// "." exists but cannot be opened as a file, which separates the two steps: paired with a missing
// FILE2 the run reports the missing name, paired with an existing one it reports the failed open.
TEST(Inputs, LookedForBeforeEitherIsOpened) {
  const Files one{{"a", "abc"}};
  // clang-format off
  check_rows({
      {"both missing", {}, {"m1", "m2"}, "", "Cannot find m1\n", 1, {}},
      {"FILE2 missing", one, {"a", "m2", "-v"}, "", "Cannot find m2\n", 1, {}},
      {"directory, then missing", one, {".", "m2"}, "", "Cannot find m2\n", 1, {}},
      {"directory as FILE1", one, {".", "a"}, "", "Cannot open .\n", 1, {}},
      {"directory as FILE2", one, {"a", "."}, "", "Cannot open .\n", 1, {}},
      {"directory twice, -mv", one, {".", ".", "-mv"}, "", "Cannot open .\n", 1, {}},
  });
  // clang-format on
}

struct Refusal {
  std::vector<std::string> args;
  std::string err;
};

// Each run ends before the comparison: its message alone, status 1.
void expect_refusals(const std::vector<Refusal>& cases, const blackbox::TempDir& dir,
                     bool as_nobody = false) {
  for (const Refusal& c : cases) {
    const blackbox::Result r = duocheck(c.args, dir.path(), as_nobody);
    // Each case needs at least two arguments, since the first two label its failures.
    const std::string shown = c.args[0] + " " + c.args[1];
    EXPECT_FALSE(r.timed_out) << shown;
    EXPECT_EQ(crlf(c.err), r.err) << shown;
    EXPECT_EQ("", r.out) << shown;
    EXPECT_EQ(1, r.status) << shown;
  }
}

TEST(Inputs, UnreadableFileFailsAtItsOpen) {
  SKIP_ON_WINDOWS("permission bits");
  blackbox::TempDir dir;
  write_files(dir, {{"a", "abc"}, {"locked", "abc"}});
  // Mode 0 stops the open but not the lookup, so "missing" is still reported first. The runs go as
  // nobody because root could open the file regardless.
  ASSERT_EQ(0, chmod((dir / "locked").c_str(), 0));
  expect_refusals({{{"locked", "missing"}, "Cannot find missing\n"},
                   {{"locked", "a", "-mv"}, "Cannot open locked\n"},
                   {{"a", "locked", "-mv"}, "Cannot open locked\n"}},
                  dir, true);
  // Two of the cases ask for a move; both names must still be there.
  EXPECT_EQ(2U, blackbox::list_dir(dir.path()).size());
}

// A FIFO or a device is read like a file; only the move is kept to regular
// files, so that no device node is ever replaced.
TEST(Inputs, FifosAndDevicesAreReadButNeverMoved) {
  SKIP_ON_WINDOWS("a FIFO and /dev/null");
  blackbox::TempDir dir;
  blackbox::write_file(dir / "empty", "");
  blackbox::write_file(dir / "abc", "abc");
  ASSERT_EQ(0, mkfifo((dir / "fifo").c_str(), 0644));
  // Opening a FIFO for writing blocks until someone opens it for reading, so this has to run
  // beside the call to duocheck. Closing it gives the reader its end of file.
  std::thread writer([&] {
    const int fd = ::open((dir / "fifo").c_str(), O_WRONLY);
    if (fd >= 0) {
      EXPECT_EQ(3, ::write(fd, "abc", 3));
      ::close(fd);
    }
  });
  // A FIFO has no length to look up, so the 3 chars reported must come from counting the bytes
  // read.
  blackbox::Result r = duocheck({"fifo", "abc", "-v"}, dir.path());
  writer.join();
  EXPECT_EQ(crlf("Match---:               fifo = abc (3 chars)\n"), r.out);
  EXPECT_EQ(0, r.status);

  // /dev/null ends at the first read and therefore matches an empty file.
  r = duocheck({"/dev/null", "empty", "-v"}, dir.path());
  EXPECT_EQ(crlf("Match---:               /dev/null = empty (0 chars)\n"), r.out);
  EXPECT_EQ(0, r.status);
  // Each pair matches, so the run reaches the move and is refused there, whichever side the device
  // is on.
  for (const auto& args : std::vector<std::vector<std::string>>{{"empty", "/dev/null", "-mv"},
                                                                {"/dev/null", "empty", "-mv"}}) {
    r = duocheck(args, dir.path());
    EXPECT_EQ(crlf("Cannot move " + args[0] + " to " + args[1] + ": not a regular file\n"), r.err);
    EXPECT_EQ("", r.out);
    EXPECT_EQ(1, r.status);
  }
  struct stat info {};
  ASSERT_EQ(0, stat("/dev/null", &info));
  EXPECT_TRUE(S_ISCHR(info.st_mode));
  // Regular files are read by name and the fifo is only checked for existence: opening it to read,
  // with no writer left, would block.
  EXPECT_EQ((Files{{"abc", "abc"}, {"empty", ""}}),
            (Files{{"abc", blackbox::read_file(dir / "abc")},
                   {"empty", blackbox::read_file(dir / "empty")}}));
  EXPECT_TRUE(blackbox::exists(dir / "fifo"));
}

// /proc/self/mem is a regular file whose first read fails (nothing is
// mapped at address 0).
TEST(Inputs, ReadErrorIsNeitherAMatchNorALengthDifference) {
  struct stat info {};
  if (stat("/proc/self/mem", &info) != 0 || !S_ISREG(info.st_mode)) {
    GTEST_SKIP() << "no /proc/self/mem";
  }
  // The partners are chosen so that a failed read taken for end of file would give a plausible
  // wrong answer: a match with "empty", or a length difference with "a".
  const Files files{{"a", "abc"}, {"empty", ""}};
  const std::string error = "Cannot read /proc/self/mem: Input/output error\n";
  // clang-format off
  check_rows({
      {"FILE1", files, {"/proc/self/mem", "a", "-mv", "-v"}, "", error, 1, {}},
      {"FILE2 after an empty FILE1", files, {"empty", "/proc/self/mem", "-mv"}, "", error, 1, {}},
      {"FILE2 -VA", files, {"-VA", "a", "/proc/self/mem"}, "", error, 1, {}},
  });
  // clang-format on
}

// Sparse files of 5 GiB: positions, line numbers and lengths past 2^32.
// /dev/shm keeps their holes cheap to read where it exists.
TEST(LargeFiles, CountsPastFourGigabytes) {
#ifdef EOLTOOLS_SANITIZE_BUILD
  GTEST_SKIP() << "reads 20 GB; run in the plain build";
#endif
  SKIP_WHEN_EMULATED("reads 20 GB: the native builds (i386 among them) run it");
  // Empty when there is no second file system; the files then go into the fallback folder.
  std::string folder = other_file_system_dir();
  blackbox::TempDir fallback;
  if (folder.empty()) folder = fallback.path();
  const std::int64_t size = std::int64_t{5} << 30;
  // An ASSERT in here leaves only the lambda, not the test.
  auto make = [&](const char* name, std::int64_t length, bool with_x) {
    const std::string path = folder + "/" + name;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // Extending the file leaves a hole that reads as zero bytes and takes almost no space.
    ASSERT_EQ(0, ftruncate(fd, length));
    ASSERT_EQ(1, pwrite(fd, "\n", 1, 3000000000));
    if (with_x) {
      ASSERT_EQ(1, pwrite(fd, "x", 1, 4500000000));
    }
    ::close(fd);
  };
  make("A", size, false);
  make("B", size, true);
  // One byte longer than A, so the listing run has both a differing byte and a length to report.
  make("C", size + 1, true);
  const blackbox::Result first = duocheck({"A", "B"}, folder);
  const blackbox::Result listed = duocheck({"-V", "A", "C"}, folder);
  // Deleted before the checks, so that a failing one leaves nothing behind. The folder is removed
  // by hand only if it is not the fallback, which TempDir looks after.
  for (const char* name : {"A", "B", "C"}) unlink((folder + "/" + name).c_str());
  if (folder != fallback.path()) rmdir(folder.c_str());

  EXPECT_EQ(crlf("Difference at character 4500000001 (line 2)\n"), first.out);
  EXPECT_EQ(1, first.status);
  // Ten digits exceed the column of eight, so the position is printed in full without padding. The
  // zero byte from the hole shows as 00 and a blank, and A's length is 5 * 2^30 = 5368709120.
  EXPECT_EQ(crlf("Differ--:               A - C\n"
                 "4500000001:  00   - 78 x\n"
                 "STOP, File A ends after 5368709120 characters (1 lines)\n"
                 "      File C is LONGER\n"),
            listed.out);
  EXPECT_EQ("", listed.err);
  EXPECT_EQ(1, listed.status);
}

}  // namespace
