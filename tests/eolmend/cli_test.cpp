// eolmend run on real files: the command line, the reports, every skip and
// what the replacement carries over.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "tests/eolmend/support.hpp"
#include "tests/support/blackbox.hpp"
#include "tests/support/platform.hpp"

namespace {

using blackbox::crlf;
using blackbox::exists;
using blackbox::list_dir;
using blackbox::read_file;
using blackbox::TempDir;
using blackbox::write_file;
using eolmend_test::by_default;
using eolmend_test::info_of;
using eolmend_test::k_help;
using eolmend_test::k_help_text;
using eolmend_test::mend;

using Names = std::vector<std::string>;

// Running with no arguments gives status 1 and the message followed by the help screen on standard
// error. Comparing that output with k_help first is what makes the count below a count of the
// program's own text; the message line is not among the 22.
TEST(Help, HasTwentyTwoCrNlLines) {
  TempDir dir;
  const blackbox::Result r = mend(dir, {});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("", r.out);
  EXPECT_EQ("No INPUT-FILE specified.\r\n" + k_help, r.err);
  std::size_t lines = 0;
  // The search resumes two characters on, past the pair just found; resuming at the same place
  // would find it again without end.
  for (std::size_t at = k_help.find("\r\n"); at != std::string::npos;
       at = k_help.find("\r\n", at + 2))
    ++lines;
  EXPECT_EQ(22u, lines);
}

TEST(Arguments, EveryErrorGivesItsMessageThenTheHelpScreen) {
  // One character over the 259 that the early arguments may have. The number in the message counts
  // options as well as names from 1, so after -q and f the long one is argument 3.
  const std::string long_arg(260, 'n');
  const blackbox::Files k_f{{"f", "a\n"}};
  // clang-format off
  blackbox::check_rows(EOLMEND_PATH, {
      {"-q, -V, -sbl", k_f, {"-q", "-V", "-sbl"}, "", "No INPUT-FILE specified.\n" + k_help_text, 1},
      {", -q", k_f, {"", "-q"}, "", "No INPUT-FILE specified.\n" + k_help_text, 1},
      {"-i", k_f, {"-i"}, "", "No number specified after -i option.\n" + k_help_text, 1},
      {"-q, -i", k_f, {"-q", "-i"}, "", "No number specified after -i option.\n" + k_help_text, 1},
      {"-ix, f", k_f, {"-ix", "f"}, "", "Bad number after -i option.\n" + k_help_text, 1},
      {"-input, f", k_f, {"-input", "f"}, "", "Bad number after -i option.\n" + k_help_text, 1},
      {"-i, x, f", k_f, {"-i", "x", "f"}, "", "Bad number after -i option.\n" + k_help_text, 1},
      {"-I, f", k_f, {"-I", "f"}, "", "Bad argument:  -I\n" + k_help_text, 1},
      {"-ADD, f", k_f, {"-ADD", "f"}, "", "Bad argument:  -ADD\n" + k_help_text, 1},
      {"-, f", k_f, {"-", "f"}, "", "Bad argument:  -\n" + k_help_text, 1},
      {"f, -x", k_f, {"f", "-x"}, "", "Bad argument:  -x\n" + k_help_text, 1},
      {"long_arg", k_f, {long_arg}, "", "Argument 1 is too long.\n" + k_help_text, 1},
      {"-q, f, long_arg", k_f, {"-q", "f", long_arg}, "", "Argument 3 is too long.\n" + k_help_text, 1},
  });
  // clang-format on
}

// --help and --version are answered on standard output where options are
// honoured, up to the second name; elsewhere they are what any argument is.
TEST(Arguments, HelpAndVersionOnStandardOutput) {
  // The version is joined in from the EOLTOOLS_VERSION macro, so this expectation follows the
  // build's value.
  const std::string version = "eolmend (eoltools " EOLTOOLS_VERSION ")\n";
  // Both files end in CR NL so that -rm has something to change. In the row with --help after f
  // and g it is taken as a third name: both files are converted, --help is skipped as missing and
  // the status stays 0.
  const blackbox::Files k_f{{"f", "a\r\n"}, {"g", "b\r\n"}};
  // clang-format off
  blackbox::check_rows(EOLMEND_PATH, {
      {"--help", k_f, {"--help"}, k_help_text, "", 0},
      {"--version", k_f, {"--version"}, version, "", 0},
      {"-rm, f, --help, g", k_f, {"-rm", "f", "--help", "g"}, k_help_text, "", 0},
      {"--version, --help", k_f, {"--version", "--help"}, version, "", 0},
      {"-x, --help", k_f, {"-x", "--help"}, "", "Bad argument:  -x\n" + k_help_text, 1},
      {"-rm, f, g, --help", k_f, {"-rm", "f", "g", "--help"}, "", "SKIP --help (missing, or no access)\n", 0,
       {{"f", "a\n"}, {"g", "b\n"}}},
      {"-i, --help, f", k_f, {"-i", "--help", "f"}, "", "Bad number after -i option.\n" + k_help_text, 1},
      {"--helpx, f", k_f, {"--helpx", "f"}, "", "Bad argument:  --helpx\n" + k_help_text, 1},
      {"--, f", k_f, {"--", "f"}, "", "Bad argument:  --\n" + k_help_text, 1},
      {"-help, f", k_f, {"-help", "f"}, "", "Bad argument:  -help\n" + k_help_text, 1},
  });
  // clang-format on
}

// The number may be joined to -i or be the next argument, even one that starts with a minus.
// Reading stops at the first character that is no digit (12abc gives 12), a leading space and plus
// sign are accepted, and a later -i replaces an earlier one: 5 then 9 gives 9, not 14.
TEST(Arguments, IncrementForms) {
  // Each form moves the modification time by its number of seconds.
  struct Case {
    Names args;
    // Seconds, signed: a negative shift makes the file older.
    long shift;
  } cases[] = {
      {{"-i3600"}, 3600}, {{"-i", "3600"}, 3600}, {{"-i", "-3600"}, -3600},
      {{"-i12abc"}, 12},  {{"-i", " +7"}, 7},     {{"-i5", "-i", "9"}, 9},
  };
  for (const Case& c : cases) {
    TempDir dir;
    // Where NL is the default this line end is already right, so the shifted time shows that the
    // increment applies even when no byte changes.
    write_file(dir / "f", "a\n");
    // utimensat takes the access time first and the modification time second. The two differ here,
    // so a result built on the wrong one is 100000000 seconds off.
    const timespec times[2] = {{1000000000, 0}, {1100000000, 0}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, (dir / "f").c_str(), times, 0));
    Names args = c.args;
    args.push_back("f");
    const blackbox::Result r = mend(dir, args);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("", r.err);
    // For 3600 this is 1100003600, the input file's own time plus the shift, not the time of the
    // run.
    EXPECT_EQ(1100000000 + c.shift, info_of(dir / "f").st_mtim.tv_sec) << c.args[0];
  }
}

// Each row pairs options with bytes before and after. Several CRs before an NL count as one line
// end, of -rm and -add the last given wins, and -sbl also drops a line that holds just spaces.
// With -equal, =3D becomes = and =91 becomes a backquote. The -noskip row gives its lengths (4 and
// 3) because a string built from a plain literal would end at the NUL byte.
TEST(Conversion, OptionsReachTheEngine) {
  struct Case {
    Names options;
    std::string in, out;
  } cases[] = {
      // The platform's own line end by default: NL alone on Linux.
      {{}, "a\r\nb\r\r\n", by_default("a\nb\n")},
      {{"-add"}, "a\nb\r\r\n", "a\r\nb\r\n"},
      {{"-rm"}, "a\r\nb\n", "a\nb\n"},
      {{"-rm", "-add"}, "a\n", "a\r\n"},
      {{"-add", "-rm"}, "a\r\n", "a\n"},
      {{"-sbl"}, "a\r\n  \n\nb\n", by_default("a\nb\n")},
      {{"-7bit", "-q"}, "\x93x\x94\x1a\r\n", by_default("\"x\"\n")},
      {{"-equal"}, "=3D=91\r\n", by_default("=`\n")},
      {{"-noskip"}, std::string("a\0\r\n", 4), by_default(std::string("a\0\n", 3))},
  };
  for (const Case& c : cases) {
    TempDir dir;
    write_file(dir / "f.txt", c.in);
    Names args = c.options;
    args.push_back("f.txt");
    const blackbox::Result r = mend(dir, args);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("", r.out);
    EXPECT_EQ("", r.err);
    EXPECT_EQ(c.out, read_file(dir / "f.txt"));
    // The converted copy is written under a temporary name in the same folder; finding f.txt alone
    // shows that none was left behind.
    EXPECT_EQ(Names{"f.txt"}, list_dir(dir.path()));
  }
}

// An option after the first name still governs that first file, so nothing may be converted until
// the arguments up to the second name are read. From the second name on, everything is a file
// name, even when it looks like an option.
TEST(Conversion, OptionsBetweenTheFirstAndSecondNameOnly) {
  TempDir dir;
  write_file(dir / "a", "1\n");
  write_file(dir / "b", "2\n");
  blackbox::Result r = mend(dir, {"a", "-add", "b"});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("", r.err);
  EXPECT_EQ("1\r\n", read_file(dir / "a"));
  EXPECT_EQ("2\r\n", read_file(dir / "b"));

  // Starts from the CR NL files the first run left, so -rm has something to undo; the order of the
  // two runs matters.
  r = mend(dir, {"-rm", "a", "b", "-add"});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("SKIP -add (missing, or no access)\r\n", r.err);
  EXPECT_EQ("1\n", read_file(dir / "a"));
  EXPECT_EQ("2\n", read_file(dir / "b"));
}

// With -v each name is followed by a space and no line end. With -V the name is padded to 14
// columns before the tab and the line count follows; an empty file counts 0 lines. The two do not
// add up: the later one decides. Files are reported whether or not their bytes change.
TEST(Reports, ByVerbosity) {
  struct Case {
    Names options;
    std::string out;
  } cases[] = {
      {{}, ""},
      {{"-v"}, "a b c "},
      {{"-V"},
       "a             \tlines =\t2\r\nb             \tlines =\t0\r\nc             \tlines "
       "=\t1\r\n"},
      {{"-V", "-v"}, "a b c "},
  };
  for (const Case& c : cases) {
    TempDir dir;
    write_file(dir / "a", "x\ny\n");
    write_file(dir / "b", "");
    write_file(dir / "c", "z\r\n");
    Names args = c.options;
    for (const char* name : {"a", "b", "c"}) args.push_back(name);
    const blackbox::Result r = mend(dir, args);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(c.out, r.out);
    EXPECT_EQ("", r.err);
  }
}

TEST(Reports, BinaryStopLeavesTheFileAndNoTemp) {
  const std::string binary("text\r\nmore\n\x01rest\n", 17);
  struct Case {
    Names options;
    // By default the skip goes to standard error and -q silences it; -v and -V move it to standard
    // output as part of their report, leaving standard error empty.
    std::string out, err;
  } cases[] = {
      {{}, "", "SKIP bin.dat (binary data)\r\n"},
      {{"-q"}, "", ""},
      {{"-v"}, "bin.dat (SKIPPED binary, line 3, byte 12 01) ok.txt ", ""},
      {{"-V"},
       "bin.dat       \tSKIP (binary data, line 3, byte 12 01)\r\nok.txt        \tlines =\t1\r\n",
       ""},
  };
  for (const Case& c : cases) {
    TempDir dir;
    write_file(dir / "bin.dat", binary);
    write_file(dir / "ok.txt", "ok\r\n");
    chmod((dir / "bin.dat").c_str(), 0640);
    // An old time makes any rewrite of the skipped file visible: a new or reopened copy would
    // carry a time near the present unless it was set back on purpose.
    const timespec times[2] = {{1000000000, 0}, {1100000000, 0}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, (dir / "bin.dat").c_str(), times, 0));
    Names args = c.options;
    args.push_back("bin.dat");
    args.push_back("ok.txt");
    const blackbox::Result r = mend(dir, args);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(c.out, r.out);
    EXPECT_EQ(c.err, r.err);
    EXPECT_EQ(binary, read_file(dir / "bin.dat"));
    EXPECT_EQ(1100000000, info_of(dir / "bin.dat").st_mtim.tv_sec);
    EXPECT_EQ(0640u, info_of(dir / "bin.dat").st_mode & 07777);
    // The file after the binary one is still converted, so a stop ends the work on one file and
    // not the run.
    EXPECT_EQ(by_default("ok\n"), read_file(dir / "ok.txt"));
    EXPECT_EQ((Names{"bin.dat", "ok.txt"}), list_dir(dir.path()));
  }
}

TEST(Reports, SevenBitWarningAndDebugLinesOnStandardOutput) {
  TempDir dir;
  write_file(dir / "f", "a\r\n\xe9\n");
  const blackbox::Result r = mend(dir, {"-7bit", "-dbg1", "f"});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("CR line 0 nllast=0 strip=0\r\nWarning:  contains \xe9 - xe9 (line 2)\r\n", r.out);
  EXPECT_EQ("", r.err);
  EXPECT_EQ(by_default("a\n\xe9\n"), read_file(dir / "f"));
}

// The good file comes last, so its conversion proves that none of the skips ended the run. A
// dangling link is reported as missing, not as a symbolic link. The folder and the FIFO each give
// two lines, the reason and then the skip, and the empty name leaves two spaces after SKIP.
TEST(Skips, EachReasonAndTheRunGoesOn) {
  SKIP_ON_WINDOWS(
      "a FIFO, and symbolic links, which Wine shows as plain files "
      "(the other reasons: WindowsMeanings.Skips)");
  TempDir dir;
  // The temporary name is the file's name with its last character replaced by a plus sign
  // (notes.txt gives notes.tx+). A name that already ends so would be its own temporary name,
  // hence the refusal.
  write_file(dir / "plus+", "a\r\n");
  write_file(dir / "target", "t\r\n");
  ASSERT_EQ(0, symlink("target", (dir / "link").c_str()));
  ASSERT_EQ(0, symlink("nowhere", (dir / "dangling").c_str()));
  ASSERT_EQ(0, mkdir((dir / "sub").c_str(), 0755));
  ASSERT_EQ(0, mkfifo((dir / "fifo").c_str(), 0666));
  write_file(dir / "last", "z\r\n");
  blackbox::Run how;
  // Opening a FIFO for reading can block until a writer appears. The limit turns such a wait into
  // a failed check instead of a hung test.
  how.timeout_seconds = 20;
  const blackbox::Result r =
      mend(dir, {"missing", "plus+", "link", "dangling", "sub", "fifo", "", "last"}, how);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("", r.out);
  EXPECT_EQ(crlf("SKIP missing (missing, or no access)\n"
                 "SKIP plus+ (cannot process files ending with +)\n"
                 "SKIP link (symbolic link)\n"
                 "SKIP dangling (missing, or no access)\n"
                 "sub: Is a directory\n"
                 "SKIP sub (cannot open)\n"
                 "fifo: Not a regular file\n"
                 "SKIP fifo (cannot open)\n"
                 "SKIP  (missing, or no access)\n"),
            r.err);
  EXPECT_EQ("a\r\n", read_file(dir / "plus+"));
  EXPECT_EQ("t\r\n", read_file(dir / "target"));
  EXPECT_TRUE(S_ISLNK(info_of(dir / "link").st_mode));
  EXPECT_TRUE(S_ISFIFO(info_of(dir / "fifo").st_mode));
  // Plain NL instead of by_default, since this test is skipped where the default differs.
  EXPECT_EQ("z\n", read_file(dir / "last"));
  // The vectors are compared in order, so the expected names must stand in the sorted order of the
  // listing.
  EXPECT_EQ((Names{"dangling", "fifo", "last", "link", "plus+", "sub", "target"}),
            list_dir(dir.path()));
}

// A file must be both readable and writable to be processed: ro and wo each lack one of the two
// and are skipped alike, rw has both.
TEST(Skips, NoAccessForAnUnprivilegedUser) {
  SKIP_ON_WINDOWS(
      "permission bits and an unprivileged user (the read-only attribute: "
      "WindowsMeanings.ReadOnlyFileIsNoAccess)");
  TempDir dir;
  write_file(dir / "ro", "a\r\n");
  write_file(dir / "wo", "b\r\n");
  write_file(dir / "rw", "c\r\n");
  // Owner, group and others get the same bits, so the outcome does not depend on which of them the
  // unprivileged user is.
  chmod((dir / "ro").c_str(), 0444);
  chmod((dir / "wo").c_str(), 0222);
  chmod((dir / "rw").c_str(), 0666);
  if (blackbox::running_as_root()) {
    // The folder is sticky: only the file's owner may replace it.
    ASSERT_EQ(0, chown((dir / "rw").c_str(), 65534, 65534));
  }
  blackbox::Run how;
  // Root passes permission checks whatever the bits say, so the program has to run as another user
  // for them to count.
  how.as_nobody = true;
  const blackbox::Result r = mend(dir, {"ro", "wo", "rw"}, how);
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(crlf("SKIP ro (missing, or no access)\nSKIP wo (missing, or no access)\n"), r.err);
  EXPECT_EQ("a\r\n", read_file(dir / "ro"));
  EXPECT_EQ("b\r\n", read_file(dir / "wo"));
  EXPECT_EQ("c\n", read_file(dir / "rw"));
}

// The steps build on one another: each run starts from what the one before left in the folder.
// Under -safe a leftover skips the file; without it the leftover is deleted and the file
// converted.
TEST(Skips, ExistingTemporaryFile) {
  TempDir dir;
  write_file(dir / "notes.txt", "a\r\n");
  write_file(dir / "notes.tx+", "old");
  blackbox::Result r = mend(dir, {"-safe", "notes.txt"});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("SKIP notes.tx+ (existing temp file)\r\n", r.err);
  EXPECT_EQ("a\r\n", read_file(dir / "notes.txt"));
  EXPECT_EQ("old", read_file(dir / "notes.tx+"));

  r = mend(dir, {"-rm", "notes.txt"});
  EXPECT_EQ("", r.err);
  EXPECT_EQ("a\n", read_file(dir / "notes.txt"));
  // The old leftover is gone and the run's own temporary file has become notes.txt.
  EXPECT_EQ(Names{"notes.txt"}, list_dir(dir.path()));

  // A link planted at the temporary name is removed, never followed.
  if (!test_platform::runs_here("link at the temporary name",
                                "Wine shows a symbolic link as a plain file")) {
    return;
  }
  // Writing through the link would replace this content, so it shows whether the link was
  // followed.
  write_file(dir / "victim", "keep");
  ASSERT_EQ(0, symlink("victim", (dir / "notes.tx+").c_str()));
  // The run before left a bare NL, so -add is needed for a visible change.
  r = mend(dir, {"-add", "notes.txt"});
  EXPECT_EQ("", r.err);
  EXPECT_EQ("a\r\n", read_file(dir / "notes.txt"));
  EXPECT_EQ("keep", read_file(dir / "victim"));
  EXPECT_EQ((Names{"notes.txt", "victim"}), list_dir(dir.path()));

  // A temporary name that cannot be deleted.
  ASSERT_EQ(0, mkdir((dir / "notes.tx+").c_str(), 0755));
  // A folder with something in it can be removed neither as a file nor as an empty folder, so the
  // temporary name stays taken.
  write_file(dir / "notes.tx+/inside", "x");
  r = mend(dir, {"notes.txt"});
  EXPECT_EQ("SKIP notes.tx+ (cannot delete)\r\n", r.err);
  // Still the CR NL from the -add run, which the default would have stripped had the file been
  // converted.
  EXPECT_EQ("a\r\n", read_file(dir / "notes.txt"));
}

// The file belongs to the unprivileged user, so it passes the access check, but the folder belongs
// to root with mode 0755, so nothing can be created beside it. The failure therefore comes when
// the temporary file is opened.
TEST(Skips, TemporaryFileCannotBeCreated) {
  SKIP_ON_WINDOWS("a folder's owner and an unprivileged user");
  if (!blackbox::running_as_root()) GTEST_SKIP() << "needs root to hand a file to another user";
  TempDir dir;
  ASSERT_EQ(0, mkdir((dir / "locked").c_str(), 0755));
  write_file(dir / "locked/f", "a\r\n");
  ASSERT_EQ(0, chown((dir / "locked/f").c_str(), 65534, 65534));
  blackbox::Run how;
  how.as_nobody = true;
  // The same name is given twice to show that the run goes on after this failure and tries again;
  // the message is expected once for each.
  const blackbox::Result r = mend(dir, {"locked/f", "locked/f"}, how);
  EXPECT_EQ(0, r.status);
  // For the one-letter name f, replacing the last character leaves just the plus sign.
  const std::string once = "locked/+: Permission denied\nSKIP locked/+ (cannot open output)\n";
  EXPECT_EQ(crlf(once + once), r.err);
  EXPECT_EQ("a\r\n", read_file(dir / "locked/f"));
}

TEST(Replacement, TimesPermissionsAndOwner) {
  struct Case {
    Names options;
    bool input_times;
    // Read just when input_times is set; the other rows check against the clock instead.
    long shift;
  } cases[] = {
      {{}, true, 0},
      {{"-i", "-3600"}, true, -3600},
      {{"-np"}, false, 0},
      {{"-np", "-i", "60"}, false, 0},
  };
  for (const Case& c : cases) {
    TempDir dir;
    // Rewritten by the default line end on every platform.
    write_file(dir / "f", "a\r\nb\n");
    // An uncommon mode, unlike what a newly created file would get, so it must have been carried
    // over from the input.
    ASSERT_EQ(0, chmod((dir / "f").c_str(), 0751));
    if (blackbox::running_as_root() && !test_platform::k_windows) {
      // Different user and group numbers, so exchanging the two would show.
      ASSERT_EQ(0, chown((dir / "f").c_str(), 1234, 5678));
    }
    // The fractions are there to be dropped: the result has whole seconds. They are cut, not
    // rounded, as 0.75 would otherwise give 1100000001.
    const timespec times[2] = {{1000000000, 250000000}, {1100000000, 750000000}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, (dir / "f").c_str(), times, 0));
    // Taken before the run, so a replacement that gets the current time cannot be older than this.
    const std::time_t before = std::time(nullptr);
    Names args = c.options;
    args.push_back("f");
    const blackbox::Result r = mend(dir, args);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("", r.err);
    const struct stat result = info_of(dir / "f");  // before reading moves the access time
    EXPECT_EQ(by_default("a\nb\n"), read_file(dir / "f"));
    // Windows files have no permission bits or owners to carry over.
    if (!test_platform::k_windows) {
      EXPECT_EQ(0751u, result.st_mode & 07777) << c.options.size();
    }
    if (c.input_times) {
      EXPECT_EQ(1000000000, result.st_atim.tv_sec);
      EXPECT_EQ(0, result.st_atim.tv_nsec);
      EXPECT_EQ(1100000000 + c.shift, result.st_mtim.tv_sec);
      EXPECT_EQ(0, result.st_mtim.tv_nsec);
    } else {
      EXPECT_GE(result.st_mtim.tv_sec, before);
    }
    if (blackbox::running_as_root() && !test_platform::k_windows) {
      EXPECT_EQ(1234u, result.st_uid);
      EXPECT_EQ(5678u, result.st_gid);
    }
    EXPECT_EQ(Names{"f"}, list_dir(dir.path()));
  }
}

TEST(Replacement, RefusedRenameLeavesTheInputAndTheConvertedCopy) {
  SKIP_ON_WINDOWS("a bind mount");
  if (!blackbox::running_as_root()) GTEST_SKIP() << "needs root to bind-mount a file";
  // A file bind-mounted on itself cannot be renamed over.
  TempDir dir;
  write_file(dir / "shared.txt", "a\n");
  // Setting the mode explicitly gets past the umask; finding 0666 on the converted copy then shows
  // that the copy was given the input's mode.
  ASSERT_EQ(0, chmod((dir / "shared.txt").c_str(), 0666));
  const std::string path = dir / "shared.txt";
  // Even root may lack the right to mount, for instance in a container, so a refusal skips the
  // test.
  if (system(("mount --bind '" + path + "' '" + path + "' 2>/dev/null").c_str()) != 0) {
    GTEST_SKIP() << "cannot bind-mount a file here";
  }
  const blackbox::Result r = mend(dir, {"-add", "-v", "shared.txt"});
  // The mount is undone before any result is checked, so a failed check cannot leave it in place
  // when the folder is cleaned up.
  ASSERT_EQ(0, system(("umount '" + path + "'").c_str()));
  EXPECT_EQ(0, r.status);
  // -v prints the name although the replacement fails afterwards; the failure itself goes to
  // standard error and leaves the status at 0.
  EXPECT_EQ("shared.txt ", r.out);
  EXPECT_EQ(crlf("shared.txt: Device or resource busy\n"
                 "SKIP shared.txt (not replaced, the converted copy is shared.tx+)\n"),
            r.err);
  EXPECT_EQ("a\n", read_file(dir / "shared.txt"));
  // The conversion had finished before the rename was refused, so the copy is kept under the
  // temporary name and the message says where.
  EXPECT_EQ("a\r\n", read_file(dir / "shared.tx+"));
  EXPECT_EQ(0666u, info_of(dir / "shared.tx+").st_mode & 07777);
}

TEST(Replacement, LongNamesLaterInTheList) {
  TempDir dir;
  // A path of more than 259 characters, from the third name on.
  const std::string deep = std::string(200, 'd');
  ASSERT_EQ(0, mkdir((dir / deep).c_str(), 0755));
  // 200 + 1 + 154 characters make 355, over 259, while each part stays below the 255 that a single
  // file name may have.
  const std::string long_name = deep + "/" + std::string(150, 'f') + ".txt";
  write_file(dir / "a", "1\n");
  write_file(dir / "b", "2\n");
  write_file(dir / long_name, "3\r\n");
  // Longer than any path Linux accepts (4096), so no such file can exist and it is reported as
  // missing, not as a bad argument.
  const std::string too_long(5000, 'x');
  const blackbox::Result r = mend(dir, {"-V", "a", "b", long_name, too_long});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("SKIP " + too_long + " (missing, or no access)\r\n", r.err);
  EXPECT_EQ(crlf("a             \tlines =\t1\nb             \tlines =\t1\n" + long_name +
                 "\tlines =\t1\n"),
            r.out);
  EXPECT_EQ(by_default("3\n"), read_file(dir / long_name));
  EXPECT_EQ(Names{std::string(150, 'f') + ".txt"}, list_dir(dir / deep));
}

// -check names exactly the files that a run with the same options changes,
// one per line, and changes nothing itself: no byte, time or inode, no
// temporary file made and no leftover deleted. Its status is 2 when it
// names any file, else 0; with one worker and several.
TEST(Check, NamesTheFilesARunWouldChangeAndChangesNothing) {
  // Kept in a list because its order is also the order of the arguments and of the expected
  // output. In late.txt the binary byte comes after more than 70000 others, so the file looks like
  // text for a long way before it has to be skipped.
  const std::vector<std::pair<std::string, std::string>> inputs = {
      {"crnl.txt", "a\r\nb\r\n"},
      {"nl.txt", "a\nb\n"},
      {"mixed.txt", "a\r\nb\n"},
      {"runs.txt", "a\r\r\nb\r\n"},
      {"blank.txt", "a\r\n\r\nb\r\n"},
      {"quotes.txt", "\x93quoted\x94\r\n"},
      {"equal.txt", "a=3Db\r\n"},
      {"binary.txt", std::string("a\nb\x01\n", 5)},
      {"late.txt", "a\n" + std::string(70000, 'x') + "\n\x01\n"},
      {"empty.txt", ""},
  };
  const std::vector<std::vector<std::string>> option_sets = {
      {"-add"},          {"-rm"},           {"-rm", "-sbl"},
      {"-add", "-7bit"}, {"-rm", "-equal"}, {"-add", "-noskip"},
      {"-rm", "-q"},
  };
  // The shell puts the worker count into the environment and then becomes the program through
  // exec, so the status is the program's own. EOLMEND_PATH arrives as $0 and the options and names
  // as the remaining arguments. The emulator variable is unquoted so that it vanishes when empty.
  const auto run = [](const TempDir& dir, const char* workers, std::vector<std::string> args) {
    blackbox::Run how;
    how.cwd = dir.path();
    how.args = {
        "-c",
        std::string("EOLMEND_WORKERS=") + workers + " exec $EOLTOOLS_TEST_EMULATOR \"$0\" \"$@\"",
        EOLMEND_PATH};
    how.args.insert(how.args.end(), args.begin(), args.end());
    return blackbox::run("/bin/sh", how);
  };
  // Wine reads a file through its host, whose every read (the file's access
  // time being older than its change time) moves the access time; putting
  // it back would move the change time.
  const bool access_kept = test_platform::runs_here(
      "the access time of a checked file",
      "every read moves it on Wine's host, which has no open that leaves it");
  for (const auto& options : option_sets) {
    for (const char* workers : {"1", "4"}) {
      // The last option tells the sets apart, so it is enough to name the failing one.
      SCOPED_TRACE(options.back() + std::string(" workers ") + workers);
      // Two folders with the same files: one is really converted and supplies the expected answer,
      // the other is just checked. No list of changed files has to be kept by hand.
      TempDir real;
      TempDir checked;
      std::vector<std::string> names;
      for (const auto& [name, bytes] : inputs) {
        write_file(real / name, bytes);
        write_file(checked / name, bytes);
        names.push_back(name);
      }
      write_file(checked / "crnl.tx+", "left over\n");  // a run would delete it
      const timespec long_ago[2] = {{1000000000, 0}, {1000000000, 0}};
      std::vector<struct stat> before;
      for (const std::string& name : names) {
        ASSERT_EQ(0, utimensat(AT_FDCWD, (checked / name).c_str(), long_ago, 0));
        // Recorded after utimensat, which itself moves the change time; recorded earlier, it would
        // never match.
        before.push_back(info_of(checked / name));
      }
      std::vector<std::string> args = options;
      args.insert(args.end(), names.begin(), names.end());
      const blackbox::Result done = run(real, workers, args);
      ASSERT_EQ(0, done.status);
      // Everything after -check is the same as in the real run, so any difference comes from
      // -check alone.
      args.insert(args.begin(), "-check");
      const blackbox::Result r = run(checked, workers, args);

      std::string changed;
      for (const auto& [name, bytes] : inputs) {
        // A file counts as changed when its bytes differ after the real run: with -add nl.txt is
        // named and with -rm it is not, while for crnl.txt -rm is the set that names it.
        if (read_file(real / name) != bytes) changed += name + "\r\n";
      }
      EXPECT_EQ(changed, r.out);
      EXPECT_EQ(done.err, r.err);  // the same skips, the same words
      EXPECT_EQ(changed.empty() ? 0 : 2, r.status);
      for (std::size_t i = 0; i < names.size(); ++i) {
        // Taken before the file is read on the next line, as that read may move the access time.
        const struct stat after = info_of(checked / names[i]);
        EXPECT_EQ(inputs[i].second, read_file(checked / names[i])) << names[i];
        // A replacement by rename brings a new inode even when the bytes are equal.
        EXPECT_EQ(before[i].st_ino, after.st_ino) << names[i];
        EXPECT_EQ(before[i].st_mtim.tv_sec, after.st_mtim.tv_sec) << names[i];
        if (access_kept) {
          EXPECT_EQ(before[i].st_atim.tv_sec, after.st_atim.tv_sec) << names[i];
        }
        // utimensat cannot set the change time, so this also catches a file that was touched and
        // had its other times put back.
        EXPECT_EQ(before[i].st_ctim.tv_sec, after.st_ctim.tv_sec) << names[i];
        EXPECT_EQ(before[i].st_ctim.tv_nsec, after.st_ctim.tv_nsec) << names[i];
      }
      EXPECT_EQ("left over\n", read_file(checked / "crnl.tx+"));
      // The one extra entry is the leftover crnl.tx+.
      EXPECT_EQ(names.size() + 1, list_dir(checked.path()).size());
    }
  }
}

// Under -safe a leftover temporary file skips the file, as in a run.
TEST(Check, ALeftoverUnderSafeIsSkippedAsInARun) {
  TempDir dir;
  write_file(dir / "a.txt", "a\n");
  write_file(dir / "a.tx+", "left\n");
  // Without the leftover, -add would change this file and -check would name it with status 2. The
  // skip comes first, so nothing is named and the status is 0.
  const blackbox::Result r = mend(dir, {"-check", "-add", "-safe", "a.txt"});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("", r.out);
  EXPECT_EQ("SKIP a.tx+ (existing temp file)\r\n", r.err);
  EXPECT_EQ("a\n", read_file(dir / "a.txt"));
  EXPECT_EQ("left\n", read_file(dir / "a.tx+"));
}

}  // namespace
