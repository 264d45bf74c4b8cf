// Black-box tests: the built escshow on real files and standard streams.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/cli/version.hpp"
#include "tests/support/blackbox.hpp"
#include "tests/support/platform.hpp"

namespace {

using blackbox::crlf;
using blackbox::Input;
using blackbox::Output;

// The whole screen is compared byte for byte, so the blank lines made by the newline right after
// the opening raw-string delimiter and by the one before the closing delimiter count. The version
// line is joined in by literal concatenation, which works only while EOLTOOLS_VERSION is a string
// literal.
const std::string k_help_text = R"(
Displays INPUT-FILE with escapes for non-printable characters.
NL characters are inserted to keep the max line length to WIDTH.
Escapes:  ^N (real NL), ^R (CR), ^T (Tab), ^F (FF), and ^^ (real ^)

Usage:  escshow  INPUT-FILE  OPTIONS

)"
                                "escshow (eoltools " EOLTOOLS_VERSION
                                "), OPTIONS include:"
                                R"(

-w ##             specifies maxinum line WIDTH, default is 79
-o OUTPUT-FILE    default is standard output
-qz               qzlink KOLV rules compatability, also use:
                  additional escapes:  ^!, ^&, ^*, ^?, ^[, and ^]
-noqz             do not use additional escapes, the default
-cont             continued output, do not add ^N, instead add
-cstr STRING      STRING to indicate line wraps to next line (dflt: ' \')
-cind STRING      preceed continued lines with STRING (default: '    ')

    Options may be in any order and come before input file name.
    If input file name is omitted, standard input is assumed.
    The space after the -w or -o option is optional.

)";
// The form for tests that compare standard error themselves. Tables given to check_rows hold
// k_help_text instead, with plain NL.
const std::string k_help = crlf(k_help_text);

blackbox::Result escshow(blackbox::Run how) { return blackbox::run(ESCSHOW_PATH, how); }

// Runs escshow through the shell, for redirections the harness does not make.
blackbox::Result escshow_in_shell(const std::string& script, const std::string& cwd) {
  // The argument after the script becomes $0 in the shell, so a script starts the program as "$0"
  // and needs no path written into it. Scripts use exec, so the status seen is the program's own,
  // and leave $EOLTOOLS_TEST_EMULATOR unquoted, so that it vanishes when it is empty.
  return blackbox::run("/bin/sh", {.args = {"-c", script, ESCSHOW_PATH}, .cwd = cwd});
}

// GoogleTest builds a new fixture object for each test, so every test starts with its own folder
// holding only "in". Its six bytes cover a plain letter, a "!" that is escaped only under -qz, a
// tab, a real ^ and a line end, which list as a!^Tb^^^N and an NL.
class Escshow : public ::testing::Test {
 protected:
  void SetUp() override { blackbox::write_file(dir / "in", "a!\tb^\n"); }
  blackbox::Result in_dir(std::vector<std::string> args) {
    return escshow({.args = std::move(args), .cwd = dir.path()});
  }
  blackbox::TempDir dir;
};

// The input most tests list.
const blackbox::Files k_in{{"in", "a!\tb^\n"}};

// A row is a label, the files to make, the arguments, then the expected standard output, standard
// error and status. Optional fields follow: the files expected afterwards, the kind of standard
// input and its bytes. Expected text is written with plain NL here, while tests that compare a
// stream directly wrap it in crlf.
void check_rows(const std::vector<blackbox::Row>& rows) {
  blackbox::check_rows(ESCSHOW_PATH, rows);
}

// Only the first error is told: -x before -y gives the message for -x alone. The length rule
// covers option values as well as options, and counts the whole argument, so -o with 78 letters
// attached is 80 characters and refused.
TEST_F(Escshow, ArgumentErrorsGiveOneMessageAndTheHelpScreen) {
  // One character over the longest argument taken. The last row has 79 characters, passes the
  // length check and fails only when the file is opened.
  const std::string k_80(80, 'a');
  // clang-format off
  check_rows({
      {"-x", k_in, {"-x"}, "", "Invalid option:  -x\n" + k_help_text, 1},
      {"-", k_in, {"-"}, "", "Invalid option:  -\n" + k_help_text, 1},
      {"-QZ", k_in, {"-QZ"}, "", "Invalid option:  -QZ\n" + k_help_text, 1},
      {"-x, -y", k_in, {"-x", "-y"}, "", "Invalid option:  -x\n" + k_help_text, 1},
      {"in, in", k_in, {"in", "in"}, "", "Invalid option:  in\n" + k_help_text, 1},
      {"-w", k_in, {"-w"}, "", "No number specified after -w option.\n" + k_help_text, 1},
      {"-wx", k_in, {"-wx"}, "", "Bad number after -w option.\n" + k_help_text, 1},
      {"-wide, in", k_in, {"-wide", "in"}, "", "Bad number after -w option.\n" + k_help_text, 1},
      {"-w, x72", k_in, {"-w", "x72"}, "", "Bad number after -w option.\n" + k_help_text, 1},
      {"-w, ", k_in, {"-w", ""}, "", "Bad number after -w option.\n" + k_help_text, 1},
      {"in, -o", k_in, {"in", "-o"}, "", "No file name specified after -o option.\n" + k_help_text, 1},
      {"-cstr", k_in, {"-cstr"}, "", "No STRING after -cstr option.\n" + k_help_text, 1},
      {"-cont, -cind", k_in, {"-cont", "-cind"}, "", "No STRING after -cind option.\n" + k_help_text, 1},
      {"k_80", k_in, {k_80}, "", "Argument 1 is too long.\n" + k_help_text, 1},
      {"in, -o, k_80", k_in, {"in", "-o", k_80}, "", "Argument 3 is too long.\n" + k_help_text, 1},
      {"-qz, -w, std::string(80, '7')", k_in, {"-qz", "-w", std::string(80, '7')}, "", "Argument 3 is too long.\n" + k_help_text, 1},
      {"-cstr, k_80, in", k_in, {"-cstr", k_80, "in"}, "", "Argument 2 is too long.\n" + k_help_text, 1},
      {"-o + std::string(78, 'o')", k_in, {"-o" + std::string(78, 'o')}, "", "Argument 1 is too long.\n" + k_help_text, 1},
      {"std::string(79, 'a')", k_in, {std::string(79, 'a')}, "", "Cannot open INPUT-FILE:  " + std::string(79, 'a') + "\n" + k_help_text, 1},
  });
  // clang-format on
}

// The last of -qz and -noqz wins. With -w3, "a!" fills two columns and ^T would make four, so an
// NL comes first; an escape is not split across lines. Width -1 puts an NL before each item, even
// the first. 4294967299 is 2^32 + 3 and acts as 3. Under -cont the tab stays a tab and the line
// end gets no ^N. The -cstr marker comes on top of the width: "a!", a tab and then "+" at width 3.
TEST_F(Escshow, OptionsInAnyOrder) {
  // clang-format off
  check_rows({
      {"in", k_in, {"in"}, "a!^Tb^^^N\n", "", 0},
      {"-qz, in", k_in, {"-qz", "in"}, "a^!^Tb^^^N\n", "", 0},
      {"in, -qz, -noqz", k_in, {"in", "-qz", "-noqz"}, "a!^Tb^^^N\n", "", 0},
      {"-noqz, in, -qz", k_in, {"-noqz", "in", "-qz"}, "a^!^Tb^^^N\n", "", 0},
      {"-cx, -c, -cstrx, in", k_in, {"-cx", "-c", "-cstrx", "in"}, "a!^Tb^^^N\n", "", 0},
      {"in, -w3", k_in, {"in", "-w3"}, "a!\n^Tb\n^^\n^N\n", "", 0},
      {"-w, 3, in", k_in, {"-w", "3", "in"}, "a!\n^Tb\n^^\n^N\n", "", 0},
      {"-w 3x, in", k_in, {"-w 3x", "in"}, "a!\n^Tb\n^^\n^N\n", "", 0},
      {"-w, -1, in", k_in, {"-w", "-1", "in"}, "\na\n!\n^T\nb\n^^\n^N\n", "", 0},
      {"-w, 4294967299, in", k_in, {"-w", "4294967299", "in"}, "a!\n^Tb\n^^\n^N\n", "", 0},  // 32-bit wrap: 3
      {"-dbg1, in", k_in, {"-dbg1", "in"}, "a!^Tb^^^N\n", "", 0},                  // no standard-input test
      {"-cont, in", k_in, {"-cont", "in"}, "a!\tb^^\n", "", 0},
      {"-cstr, +, -cind, , -cont, -w3, in", k_in, {"-cstr", "+", "-cind", "", "-cont", "-w3", "in"}, "a!\t+\nb^^+\n\n", "", 0},
      {"-cstr, -x, -cind, -y, in", k_in, {"-cstr", "-x", "-cind", "-y", "in"}, "a!^Tb^^^N\n", "", 0},  // only with -cont
  });
  // clang-format on
}

// --help and --version are answered on standard output wherever an option
// may stand; as the value of an option they are that value.
TEST_F(Escshow, HelpAndVersionOnStandardOutput) {
  // Arguments are taken from left to right, so --version before --help gives the version, and a
  // bad option before --help gives the error.
  const std::string version = "escshow (eoltools " EOLTOOLS_VERSION ")\n";
  // After -o, --help is a file name, so the listing lands in a file of that name and standard
  // output stays empty.
  const blackbox::Files with_listing{{"--help", "a!^Tb^^^N\n"}, {"in", "a!\tb^\n"}};
  // clang-format off
  check_rows({
      {"--help", k_in, {"--help"}, k_help_text, "", 0},
      {"--version", k_in, {"--version"}, version, "", 0},
      {"in, -w3, --help", k_in, {"in", "-w3", "--help"}, k_help_text, "", 0},
      {"--version, --help", k_in, {"--version", "--help"}, version, "", 0},
      {"-x, --help", k_in, {"-x", "--help"}, "", "Invalid option:  -x\n" + k_help_text, 1},
      {"in, -o, --help", k_in, {"in", "-o", "--help"}, "", "", 0, with_listing},
      {"-cstr, --version, in", k_in, {"-cstr", "--version", "in"}, "a!^Tb^^^N\n", "", 0},
      {"--helpx", k_in, {"--helpx"}, "", "Invalid option:  --helpx\n" + k_help_text, 1},
      {"--, in", k_in, {"--", "in"}, "", "Invalid option:  --\n" + k_help_text, 1},
      {"--version=1", k_in, {"--version=1"}, "", "Invalid option:  --version=1\n" + k_help_text, 1},
  });
  // clang-format on
  // An answer that cannot be written is said, and fails.
  const auto full =
      escshow_in_shell("exec $EOLTOOLS_TEST_EMULATOR \"$0\" --help > /dev/full", dir.path());
  // Every write to /dev/full fails with ENOSPC, so the program has to notice the failed write, at
  // the latest when it flushes its output, to give status 1.
  EXPECT_EQ(1, full.status);
  EXPECT_EQ(crlf("Cannot write standard output: No space left on device\n"), full.err);
}

TEST_F(Escshow, HelpScreenText) {
  SKIP_ON_WINDOWS("a pseudo-terminal as standard input");
  // The help screen alone: no input file and a terminal as standard input.
  const auto r = escshow({.input = Input::terminal});
  // Asking for nothing counts as an error: status 1 and the screen on standard error, where --help
  // gives status 0 and standard output.
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(k_help, r.err);
  // The count includes the blank first and last lines of the text. A line added to the help screen
  // has to be added here too.
  EXPECT_EQ(22, std::count(k_help.begin(), k_help.end(), '\n')) << "22 lines";
}

// The expected bytes are not passed through crlf here, unlike those for standard output: a named
// file gets bare NL on every platform. In the last case -w is the value of -o and so names the
// file, and the width stays at its default.
TEST_F(Escshow, NamedOutputHasNlLineEnds) {
  struct Case {
    std::vector<std::string> args;
    const char* output;
  } cases[] = {
      {{"-oout1", "in"}, "out1"},
      {{"in", "-o", "out2"}, "out2"},
      {{"-o", "-w", "in"}, "-w"},
  };
  for (const Case& c : cases) {
    const auto r = in_dir(c.args);
    EXPECT_EQ(0, r.status) << c.output;
    EXPECT_EQ("", r.out);
    EXPECT_EQ("", r.err);
    EXPECT_EQ("a!^Tb^^^N\n", blackbox::read_file(dir / c.output));
  }
  // An existing file is replaced.
  blackbox::write_file(dir / "out", std::string(5000, 'z'));
  // The old file has 5000 bytes and the listing 10, so a file that was overwritten without being
  // truncated would show a tail of z.
  EXPECT_EQ(0, in_dir({"-o", "out", "in"}).status);
  EXPECT_EQ("a!^Tb^^^N\n", blackbox::read_file(dir / "out"));
}

TEST_F(Escshow, StandardOutputOnATerminal) {
  SKIP_ON_WINDOWS("no terminal on standard output for Wine: its runner puts a pipe between");
  const auto r = escshow({.args = {"in"}, .out = Output::terminal, .cwd = dir.path()});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(crlf("a!^Tb^^^N\n"), r.out);
}

// The CRs at offsets 1 and 4 are dropped and the 0x1A at offset 6 ends the input, so "d" is not
// listed. "bc" has no line end of its own: it gets an NL to close the listing but no ^N. The
// literal is split after \x1a because "d" is a hex digit and would be read as part of the escape.
TEST(StandardInput, AFileReadFromItsStartIsListedInTextMode) {
  for (bool diagnostics : {false, true}) {
    blackbox::Run how{.input = Input::file,
                      .stdin_data =
                          "a\r\nb\rc\x1a"
                          "d\n"};
    if (diagnostics) how.args = {"-dbg1"};
    const auto r = escshow(how);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(crlf("a^N\nbc\n"), r.out);
    const std::string note = crlf(
        "Standard input read in text mode:  2 CR dropped, input ended at the 0x1A at offset 6; "
        "name the file to list every byte\n");
    // The note comes with or without -dbg1. The option only puts its two check lines ahead of it.
    EXPECT_EQ(diagnostics ? crlf("Check STDIN, FGETPOS returned 0, set stdintst 00000000\n"
                                 "Check of STDIN complete\n") +
                                note
                          : note,
              r.err);
  }
  // Another -o spelling, and standard input that is empty.
  blackbox::TempDir dir;
  // One byte without a line end again gives an added NL without ^N, while the empty input below
  // gives no output at all, not even that NL.
  auto r =
      escshow({.args = {"-o", "out"}, .input = Input::file, .stdin_data = "x", .cwd = dir.path()});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("x\n", blackbox::read_file(dir / "out"));
  r = escshow({.input = Input::file});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("", r.out);
}

// What text mode kept from the listing of standard input is said after it,
// on standard error, and the listing still succeeds; a pipe never gets that
// far. The long input puts a CR and the 0x1A past the first 64 KiB transfer.
TEST(StandardInput, WhatTextModeDroppedIsSaid) {
  // Gives the expected message around WHAT. Rows where nothing was dropped expect an empty
  // standard error, so the message must not appear with a count of zero unless a 0x1A ended the
  // input.
  const auto note = [](const std::string& what) {
    return "Standard input read in text mode:  " + what + "; name the file to list every byte\n";
  };
  // The 0x1A stands at offset 70000 + 2 + 70000 + 1 + 1000 = 141003. Two CRs come before it; the
  // one after "tail" lies past the end of the input and is not counted, so the note says 2.
  const std::string big = std::string(70000, 'x') + "\r\n" + std::string(70000, 'y') + "\r" +
                          std::string(1000, 'z') + "\x1a" + "tail\r";
  // clang-format off
  check_rows({
      {"plain text", {}, {}, "ab^N\n", "", 0, {}, Input::file, "ab\n"},
      {"CRs", {}, {}, "a^N\nbc^N\n", note("2 CR dropped"), 0, {}, Input::file, "a\r\nb\rc\n"},
      {"0x1A in the middle", {}, {}, "ab^N\ncd\n", note("1 CR dropped, input ended at the 0x1A at offset 6"), 0, {},
       Input::file, "ab\r\ncd\x1a\r\nef"},
      {"0x1A first", {}, {}, "", note("0 CR dropped, input ended at the 0x1A at offset 0"), 0, {},
       Input::file, "\x1a" "ab"},
      {"-o, CRs", {}, {"-o", "out"}, "", note("1 CR dropped"), 0, {{"out", "ab^N\n"}},
       Input::file, "ab\r\n"},
      {"-cont, CRs", {}, {"-cont"}, "ab\n", note("1 CR dropped"), 0, {}, Input::file, "ab\r\n"},
      {"long, -o null device", {}, {"-o", test_platform::k_null_device}, "", note("2 CR dropped, input ended at the 0x1A at offset 141003"), 0, {},
       Input::file, big},
      {"pipe", {}, {}, "", k_help_text, 1, {}, Input::pipe, "ab\r\ncd\x1a" "ef"},
      {"named file", {{"in", "ab\r\ncd\x1a" "ef"}}, {"in"}, "ab^R^N\ncd^1aef\n", "", 0},
  });
  // clang-format on
}

// A file of more than 1 MiB on standard input is listed as the named file
// of what text mode keeps of it, to a pipe and to a named output (where the
// work writes beside itself), with CRs at and beside the ends of 512-byte
// blocks and 64 KiB transfers; a 0x1A just past a block's end leaves the
// handle at the end of that block.
TEST(StandardInput, ALargeFileListsAsTheNamedFileOfWhatTextModeKeeps) {
  blackbox::TempDir dir;
  // The seed is fixed and the output of std::mt19937 is set by the standard, so each run tests the
  // same bytes.
  std::mt19937 rng(25);
  std::string bytes(1200000, '\0');
  for (char& byte : bytes) {
    byte = static_cast<char>(rng() % 256);
    // Stray CR and 0x1A bytes are taken out first, so that the only ones in the input are those
    // placed below and the count and the end are known.
    if (byte == '\r' || byte == '\x1a') byte = 'z';
  }
  for (const std::size_t at : {511, 512, 513, 65535, 65536, 65537, 1048575, 1048576}) {
    bytes[at] = '\r';
  }
  const std::size_t k_whole = std::string::npos;
  // Both offsets are one past a multiple of 512: 1048577 is 2048 * 512 + 1 and 66049 is 129 * 512
  // + 1. All eight CRs come before the first, six before the second.
  for (const std::size_t ctrl_z_at : {k_whole, std::size_t{1048577}, std::size_t{66049}}) {
    std::string in = bytes;
    if (ctrl_z_at != k_whole) in[ctrl_z_at] = '\x1a';
    // With k_whole, which is npos, substr gives the whole input, so the case without a 0x1A needs
    // no branch of its own.
    std::string kept = in.substr(0, ctrl_z_at);
    const std::size_t crs = std::erase(kept, '\r');
    blackbox::write_file(dir / "in", in);
    blackbox::write_file(dir / "kept", kept);
    std::string note = "Standard input read in text mode:  " + std::to_string(crs) + " CR dropped";
    if (ctrl_z_at != k_whole) {
      note += ", input ended at the 0x1A at offset " + std::to_string(ctrl_z_at);
    }
    note = crlf(note + "; name the file to list every byte\n");
    // The end of the block that holds the 0x1A: for 66049 that is (129 + 1) * 512 = 66560. The min
    // covers a last block shorter than 512 bytes. Without a 0x1A the whole file is read.
    const off_t left_at = static_cast<off_t>(
        ctrl_z_at == k_whole ? in.size() : std::min(in.size(), (ctrl_z_at / 512 + 1) * 512));
    // The named file's listing on standard output and in a file.
    const auto named = escshow({.args = {"kept"}, .cwd = dir.path()});
    ASSERT_EQ(0, named.status);
    ASSERT_EQ(0, escshow({.args = {"kept", "-o", "named.lst"}, .cwd = dir.path()}).status);
    for (const bool to_file : {false, true}) {
      // Opened anew for each run, because the run moves the file position and standard input is
      // accepted only from offset 0.
      const int fd = open((dir / "in").c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_LE(0, fd);
      blackbox::Run how{.input = Input::handle, .stdin_handle = fd, .cwd = dir.path()};
      if (to_file) how.args = {"-o", "out"};
      const auto r = escshow(how);
      const std::string what = std::to_string(ctrl_z_at) + (to_file ? ", -o" : "");
      // The child's standard input shares its open file description with this descriptor, so the
      // position the child left can be read here. This must come before the close.
      EXPECT_EQ(left_at, lseek(fd, 0, SEEK_CUR)) << what;
      close(fd);
      EXPECT_EQ(0, r.status) << what;
      EXPECT_EQ(note, r.err) << what;
      const std::string listing = to_file ? blackbox::read_file(dir / "out") : r.out;
      const std::string expected = to_file ? blackbox::read_file(dir / "named.lst") : named.out;
      // Compared as a bool, since EXPECT_EQ would print more than a megabyte of binary text on a
      // mismatch.
      EXPECT_TRUE(listing == expected) << what;
    }
  }
}

// Standard input is used only if its position can be had and is 0. A terminal, a pipe and a closed
// handle have no position, and a moved file has another one; all of them end in the help screen,
// with the reason shown only under -dbg1. The position is printed in hex, so 4 GiB reads
// 100000000.
TEST(StandardInput, TerminalPipeAndMovedFileAreRefusedWithoutWaiting) {
  const std::string k_failed = crlf(
      "Check STDIN, FGETPOS returned -1, set stdintst ffffffff\n"
      "FGETPOS returned -1, set stdintst ffffffff\n");
  struct Case {
    const char* name;
    blackbox::Run how;
    std::string diagnostics;
  } cases[] = {
      {"terminal", {.input = Input::terminal}, k_failed},
      {"pipe", {.input = Input::pipe, .stdin_data = "abc\n"}, k_failed},
      {"closed", {.input = Input::closed}, k_failed},
      {"moved by 1",
       {.input = Input::file, .stdin_data = "abc\n", .stdin_offset = 1},
       crlf("Check STDIN, FGETPOS returned 0, set stdintst 00000001\n"
            "FGETPOS set stdintst 00000001\n")},
      // Exactly 4 GiB: the low 32 bits are 0, the offset is not.
      {"moved by 4 GiB",
       {.input = Input::file, .stdin_data = "abc\n", .stdin_offset = off_t{1} << 32},
       crlf("Check STDIN, FGETPOS returned 0, set stdintst 100000000\n"
            "FGETPOS set stdintst 100000000\n")},
  };
  for (Case& c : cases) {
    if (c.how.input == Input::terminal &&
        !test_platform::runs_here(c.name, "a pseudo-terminal as standard input")) {
      continue;
    }
    // Bounds a run that would wait for input, above all on the terminal, where nobody types;
    // timed_out then tells such a wait from a plain failure.
    c.how.timeout_seconds = 10;
    auto r = escshow(c.how);
    EXPECT_FALSE(r.timed_out) << c.name;
    EXPECT_EQ(1, r.status) << c.name;
    EXPECT_EQ(k_help, r.err) << c.name;
    EXPECT_EQ("", r.out) << c.name;
    c.how.args = {"-dbg1"};
    r = escshow(c.how);
    EXPECT_EQ(1, r.status) << c.name;
    EXPECT_EQ(c.diagnostics + k_help, r.err) << c.name;
  }
}

// A file that cannot be opened gives the message and the help screen; one that opens but cannot be
// read gives the message with the system's reason and no help. The output must not be left behind
// in either case.
TEST_F(Escshow, InputThatCannotBeOpenedOrReadLeavesNoOutput) {
  ASSERT_EQ(0, mkdir((dir / "sub").c_str(), 0755));
  auto r = in_dir({"-o", "out", "missing"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(crlf("Cannot open INPUT-FILE:  missing\n") + k_help, r.err);
  // A directory opens but cannot be read.
  r = in_dir({"-o", "out", "sub"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(crlf("Cannot read INPUT-FILE:  sub: Is a directory\n"), r.err);
  EXPECT_FALSE(blackbox::exists(dir / "out"));

  if (!test_platform::runs_here("unreadable", "permission bits, an unprivileged user")) return;
  // Root passes over permission bits, so clearing them shows nothing unless the run below is made
  // as another user.
  ASSERT_EQ(0, chmod((dir / "in").c_str(), 0));
  r = escshow({.args = {"-o", "out", "in"}, .cwd = dir.path(), .as_nobody = true});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(crlf("Cannot open INPUT-FILE:  in\n") + k_help, r.err);
  EXPECT_FALSE(blackbox::exists(dir / "out"));
}

TEST_F(Escshow, OutputThatCannotBeCreated) {
  const auto r = in_dir({"-o", "nodir/out", "in"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(crlf("Cannot open OUTPUT-FILE:  nodir/out\n") + k_help, r.err);
}

// The check has to go by the file, not its name: "./in" is another spelling, "hard" another
// directory entry for the same inode, and "soft" a link that leads to it. Opening any of them for
// writing with truncation would destroy the input before it was read.
TEST_F(Escshow, OutputThatIsTheInputIsRefused) {
  ASSERT_EQ(0, link((dir / "in").c_str(), (dir / "hard").c_str()));
  ASSERT_EQ(0, symlink("in", (dir / "soft").c_str()));
  for (const char* output : {"in", "./in", "hard", "soft"}) {
    // Made a std::string so that the text is compared and not two pointers.
    if (output == std::string("soft") &&
        !test_platform::runs_here(output, "Wine shows a symbolic link as a plain file")) {
      continue;
    }
    const auto r = in_dir({"-o", output, "in"});
    EXPECT_EQ(1, r.status) << output;
    EXPECT_EQ(
        crlf("OUTPUT-FILE is INPUT-FILE, not overwritten:  " + std::string(output) + "\n") + k_help,
        r.err);
  }
  // Also when the input is the same file redirected to standard input.
  const auto r = escshow_in_shell("exec $EOLTOOLS_TEST_EMULATOR \"$0\" -o hard < in", dir.path());
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(crlf("OUTPUT-FILE is INPUT-FILE, not overwritten:  hard\n") + k_help, r.err);
  EXPECT_EQ("a!\tb^\n", blackbox::read_file(dir / "in"));
  // Standard output appending to the input would list its own listing for ever.
  for (const char* script : {"exec $EOLTOOLS_TEST_EMULATOR \"$0\" in >> in",
                             "exec $EOLTOOLS_TEST_EMULATOR \"$0\" < in >> hard"}) {
    // The scripts append with >> because a plain > would have the shell empty the input before the
    // program starts.
    const auto appended = escshow_in_shell(script, dir.path());
    EXPECT_EQ(1, appended.status) << script;
    EXPECT_EQ(crlf("OUTPUT-FILE is INPUT-FILE, not overwritten:  standard output\n") + k_help,
              appended.err);
    EXPECT_EQ("a!\tb^\n", blackbox::read_file(dir / "in"));
  }
}

// The message names the output as the user gave it, or "standard output" where there is no name,
// and adds the system's reason. No help screen follows, unlike for an output that cannot be
// opened.
TEST_F(Escshow, FailedWritesAreReported) {
  struct Case {
    std::string script, message;
  } cases[] = {
      {"exec $EOLTOOLS_TEST_EMULATOR \"$0\" -o /dev/full in",
       "Cannot write OUTPUT-FILE:  /dev/full: No space left on device\n"},
      {"exec $EOLTOOLS_TEST_EMULATOR \"$0\" in > /dev/full",
       "Cannot write OUTPUT-FILE:  standard output: No space left on device\n"},
      {"exec $EOLTOOLS_TEST_EMULATOR \"$0\" -cont < in > /dev/full",
       "Cannot write OUTPUT-FILE:  standard output: No space left on device\n"},
  };
  for (const Case& c : cases) {
    if (c.script.find("-o /dev/full") != std::string::npos &&
        !test_platform::runs_here(c.script, "/dev/full is no Windows name")) {
      continue;
    }
    const auto r = escshow_in_shell(c.script, dir.path());
    EXPECT_EQ(1, r.status) << c.script;
    EXPECT_EQ(crlf(c.message), r.err);
  }
  // A file size limit stops a long listing part way.
  if (!test_platform::runs_here("file size limit", "setrlimit")) return;
  // Each 0x01 is listed as three characters, so the listing passes 900000 bytes, far over the
  // limit of 100000.
  blackbox::write_file(dir / "big", std::string(300000, '\x01'));
  const auto r =
      escshow({.args = {"-o", "out", "big"}, .cwd = dir.path(), .file_size_limit = 100000});
  EXPECT_EQ(1, r.status);
  // Passing the limit raises SIGXFSZ, which ends a process by default. This message can be seen
  // only where the signal does not kill the program and the write returns EFBIG.
  EXPECT_EQ(crlf("Cannot write OUTPUT-FILE:  out: File too large\n"), r.err);
}

// A file on standard output takes whole blocks per write where the input is
// named, and 512 bytes where it is standard input; either way a size limit
// leaves the same bytes, the listing up to the limit, with standard error
// apart or on the same file.
TEST_F(Escshow, ASizeLimitOnStandardOutputStopsAtTheSameByte) {
  SKIP_ON_WINDOWS("a file size limit (setrlimit)");
  std::string big;
  // One piece in seven is an escape with a line end and the rest are plain text, so escapes, real
  // line ends and wrapped lines all come before the limit.
  for (int i = 0; i < 60000; ++i) big += i % 7 == 0 ? "\x01\n" : "text ";
  blackbox::write_file(dir / "big", big);
  ASSERT_EQ(0, in_dir({"-o", "whole", "big"}).status);
  // The reference comes from a named output, which has bare NL, so it is put through crlf to match
  // what standard output gets.
  const std::string listing = crlf(blackbox::read_file(dir / "whole"));
  // Not a multiple of 512: 390 * 512 is 199680, which leaves 321 bytes. The limit thus falls
  // inside a block, and the part of it that still fits must be written.
  constexpr std::int64_t k_limit = 200001;
  // The comparison below means something only if the listing is longer than the limit.
  ASSERT_GT(listing.size(), static_cast<std::size_t>(k_limit));
  for (bool named : {true, false}) {
    for (bool merged : {false, true}) {
      const auto r =
          escshow({.args = named ? std::vector<std::string>{"big"} : std::vector<std::string>{},
                   .input = named ? Input::null : Input::file,
                   .stdin_data = named ? "" : big,
                   .out = Output::file,
                   .err_to_out = merged,
                   .cwd = dir.path(),
                   .file_size_limit = k_limit});
      const std::string what =
          std::string(named ? "named" : "standard input") + (merged ? ", merged" : ", apart");
      EXPECT_EQ(1, r.status) << what;
      EXPECT_TRUE(r.out == listing.substr(0, k_limit)) << what << ": " << r.out.size();
      // When merged, the message would go to the same file, which is already at its limit, so it
      // cannot be written, and the output must still be the listing up to the limit and nothing
      // else.
      EXPECT_EQ(merged ? "" : crlf("Cannot write OUTPUT-FILE:  standard output: File too large\n"),
                r.err)
          << what;
    }
  }
}

TEST_F(Escshow, AFullFilesystemIsReported) {
  const std::string mount_point = dir / "tiny";
  blackbox::TinyFilesystem tiny(mount_point);
  if (!tiny.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << tiny.error();
  blackbox::write_file(dir / "big", std::string(100000, '\x01'));
  // The listing (3 bytes per input byte) does not fit; a small one does.
  const auto small = in_dir({"-o", "tiny/small", "in"});
  const auto r = in_dir({"-o", "tiny/out", "big"});
  // Read only after the large listing has failed, so it also shows that the full disk did not harm
  // the earlier file.
  const std::string small_listing = blackbox::read_file(mount_point + "/small");
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(crlf("Cannot write OUTPUT-FILE:  tiny/out: No space left on device\n"), r.err);
  EXPECT_EQ(0, small.status);
  EXPECT_EQ("a!^Tb^^^N\n", small_listing);
}

TEST_F(Escshow, ABrokenPipeEndsTheProgram) {
  SKIP_ON_WINDOWS("SIGPIPE");
  blackbox::write_file(dir / "big", std::string(1 << 20, 'x'));
  int fds[2];
  // O_CLOEXEC keeps the child from holding a copy of the read end across exec. With a reader still
  // open the pipe would just fill up and the write would block instead of raising SIGPIPE.
  ASSERT_EQ(0, pipe2(fds, O_CLOEXEC));
  ::close(fds[0]);  // nobody reads standard output any more
  const auto r = escshow({.args = {"big"},
                          .out = blackbox::Output::handle,
                          .stdout_handle = fds[1],
                          .cwd = dir.path()});
  ::close(fds[1]);
  // The program must die by the signal, as filters in a pipeline do, and not report a failed write
  // with status 1.
  EXPECT_EQ(SIGPIPE, r.signal) << "exit status " << r.status;
}

TEST_F(Escshow, AnyWidthAndAnyMarker) {
  blackbox::write_file(dir / "long", std::string(100000, 'a') + "\n");
  // The largest 32-bit signed int: the column count must reach the end of the 100000 letters
  // without a wrap and without overflowing beside such a width.
  auto r = in_dir({"-w", "2147483647", "long"});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(crlf(std::string(100000, 'a') + "^N\n"), r.out);

  // 79 characters is the longest argument accepted, for the marker as well as the indent.
  const std::string marker(79, 'M');
  const std::string indent(79, '.');
  // The marker does not count towards the width but the indent does. The first line holds "a!" and
  // the tab, three columns. After that the indent alone is past 3, so each line takes a single
  // item, "b" and then "^^", where an empty indent lets both share a line. The real line end wraps
  // as well and stands alone after the last indent.
  r = in_dir({"-cont", "-w", "3", "-cstr", marker, "-cind", indent, "in"});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(crlf("a!\t" + marker + "\n" + indent + "b" + marker + "\n" + indent + "^^" + marker +
                 "\n" + indent + "\n"),
            r.out);
}

}  // namespace
