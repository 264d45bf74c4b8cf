// escundo run as a program: its command line, its standard streams and the
// files it leaves behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "common/cli/version.hpp"
#include "tests/support/blackbox.hpp"
#include "tests/support/platform.hpp"

namespace {

using blackbox::crlf;
using blackbox::exists;
using blackbox::Input;
using blackbox::list_dir;
using blackbox::Output;
using blackbox::read_file;
using blackbox::Result;
using blackbox::Run;
using blackbox::TempDir;
using blackbox::write_file;
using Names = std::vector<std::string>;

// Lines here end in a plain \n. The check_rows tables append this text to their messages as it
// stands, while tests that compare captured standard error directly use k_help.
const std::string k_help_text =
    "\n"
    "Takes a file produced by ESCSHOW or ESCENTRY which contains escapes\n"
    "for non-printable characters, and turns it back into a binary file.\n"
    "\n"
    "Usage:  escundo  INPUT-FILE  OPTION\n"
    "\n"
    "escundo (eoltools " EOLTOOLS_VERSION
    "), the only OPTION is:\n"
    "\n"
    "-o OUTPUT-FILE    default is standard output (be sure to use this\n"
    "                  option with binary files to avoid extra ^R chars)\n"
    "\n"
    "    The option can come before input file name.  If the input file name\n"
    "    is omitted, standard input is assumed; however, -o is then required.\n"
    "\n";
// Built from k_help_text when the program starts, so it must stay below it: globals of one source
// file are initialised in the order they are defined.
const std::string k_help = crlf(k_help_text);

Result escundo(Run how) { return blackbox::run(ESCUNDO_PATH, how); }

// A listing that decodes to COUNT bytes, none of them NL.
std::string long_listing(std::size_t count) {
  std::string listing;
  // Each 79 steps give "^ff\n" and 78 times "ab", which is 160 bytes of listing. The listing is
  // therefore a little longer than COUNT: for 150000 there are 75000 steps, 950 of them with the
  // escape, and the size is 151900.
  for (std::size_t i = 0; i < count; i += 2) listing += i % 158 == 0 ? "^ff\n" : "ab";
  return listing;
}

// Runs escundo with ARGS in CWD on the given standard input and output
// handles; standard error is captured.
Result run_on(const Names& args, int in_fd, int out_fd, const std::string& cwd) {
  // The caller keeps both descriptors and closes them itself. The program works on the same open
  // file, so a position it leaves on in_fd can be read afterwards with lseek.
  return escundo({.args = args,
                  .input = Input::handle,
                  .stdin_handle = in_fd,
                  .out = blackbox::Output::handle,
                  .stdout_handle = out_fd,
                  .cwd = cwd});
}

int dev_null() {
  // Opened once and shared by the tests, so callers must not close it. O_RDWR lets the one
  // descriptor stand in for an empty standard input as well as for a standard output that is
  // thrown away.
  static const int fd = open("/dev/null", O_RDWR | O_CLOEXEC);
  return fd;
}

TEST(Escundo, NoArgumentsGivesTheHelpScreenAlone) {
  for (Input input : {Input::file, Input::pipe, Input::terminal, Input::closed}) {
    if (input == Input::terminal &&
        !test_platform::runs_here("terminal", "a pseudo-terminal as standard input")) {
      continue;
    }
    // Standard input is given a valid listing, yet without -o it must not be decoded. The time
    // limit ends a run that would wait on the terminal or the pipe instead of answering.
    const Result r = escundo({.input = input, .stdin_data = "^41^N", .timeout_seconds = 20});
    EXPECT_EQ(k_help, r.err);
    EXPECT_EQ("", r.out);
    EXPECT_EQ(1, r.status);
  }
}

TEST(Escundo, ArgumentErrorsGiveOneMessageAndTheHelpScreen) {
  // With "-o" in front this makes an argument of 80 characters, as long as a80. The limit thus
  // counts the whole argument, not just the file name inside it.
  const std::string a78(78, 'a');
  const std::string a80(80, 'a');
  // The input exists and is valid, so a row that names in.lst can fail only for the reason its
  // message gives.
  const blackbox::Files k_in{{"in.lst", "^41"}};
  // clang-format off
  blackbox::check_rows(ESCUNDO_PATH, {
      {"in.lst, -o", k_in, {"in.lst", "-o"}, "", "No file name specified after -o option.\n" + k_help_text, 1},
      {"-", k_in, {"-"}, "", "Invalid option:  -\n" + k_help_text, 1},
      {"in.lst, b", k_in, {"in.lst", "b"}, "", "Invalid option:  b\n" + k_help_text, 1},
      {"-x, in.lst", k_in, {"-x", "in.lst"}, "", "Invalid option:  -x\n" + k_help_text, 1},
      {"-O, out", k_in, {"-O", "out"}, "", "Invalid option:  -O\n" + k_help_text, 1},
      {"a80", k_in, {a80}, "", "Argument 1 is too long.\n" + k_help_text, 1},
      {"in.lst, -o, a80", k_in, {"in.lst", "-o", a80}, "", "Argument 3 is too long.\n" + k_help_text, 1},
      {"-o + a78", k_in, {"-o" + a78}, "", "Argument 1 is too long.\n" + k_help_text, 1},
      {"-o, x, -o, a80, in.lst", k_in, {"-o", "x", "-o", a80, "in.lst"}, "", "Argument 4 is too long.\n" + k_help_text, 1},
      // The scan stops at the first error.
      {"-x, a80", k_in, {"-x", a80}, "", "Invalid option:  -x\n" + k_help_text, 1},
      {"missing.lst, -o, out", k_in, {"missing.lst", "-o", "out"}, "", "Cannot open INPUT-FILE:  missing.lst\n" + k_help_text, 1},
      {"-o, out, missing.lst", k_in, {"-o", "out", "missing.lst"}, "", "Cannot open INPUT-FILE:  missing.lst\n" + k_help_text, 1},
      {"in.lst, -o, no/such/out", k_in, {"in.lst", "-o", "no/such/out"}, "", "Cannot open OUTPUT-FILE:  no/such/out\n" + k_help_text, 1},
  });
  // clang-format on
}

// --help and --version are answered on standard output wherever an option
// may stand; after -o they are the output's name.
TEST(Escundo, HelpAndVersionOnStandardOutput) {
  const std::string version = "escundo (eoltools " EOLTOOLS_VERSION ")\n";
  // Decodes to "A\n", which is what the row that writes to a file called --version expects to find
  // there.
  const blackbox::Files k_in{{"in.lst", "^41^N"}};
  // clang-format off
  blackbox::check_rows(ESCUNDO_PATH, {
      {"--help", k_in, {"--help"}, k_help_text, "", 0},
      {"--version", k_in, {"--version"}, version, "", 0},
      {"in.lst, --help, -o, out", k_in, {"in.lst", "--help", "-o", "out"}, k_help_text, "", 0},
      {"--version, --help", k_in, {"--version", "--help"}, version, "", 0},
      {"-x, --version", k_in, {"-x", "--version"}, "", "Invalid option:  -x\n" + k_help_text, 1},
      {"in.lst, -o, --version", k_in, {"in.lst", "-o", "--version"}, "", "", 0,
       {{"--version", "A\n"}, {"in.lst", "^41^N"}}},
      {"--helpx", k_in, {"--helpx"}, "", "Invalid option:  --helpx\n" + k_help_text, 1},
      {"--, in.lst", k_in, {"--", "in.lst"}, "", "Invalid option:  --\n" + k_help_text, 1},
  });
  // clang-format on
}

TEST(Escundo, CommandLinesThatDecode) {
  // The longest argument accepted; one character more is refused in the argument error test.
  const std::string name79(79, 'n');
  // Joined to "-o" this gives 79 characters, just within the limit.
  const std::string name77(77, 'm');
  const struct {
    Names args;
    std::string output;
  } rows[] = {
      {{"in.lst", "-o", "out"}, "out"},
      {{"-oout", "in.lst"}, "out"},
      // The last -o counts; the first name is never created.
      {{"-o", "first", "in.lst", "-o", "out"}, "out"},
      // The name after -o is taken whatever it holds.
      {{"-o", "-dash", "in.lst"}, "-dash"},
      {{"in.lst", "-o", name79}, name79},
      {{"-o" + name77, "in.lst"}, name77},
      {{name79, "-o", "out"}, "out"},
  };
  for (const auto& row : rows) {
    TempDir dir;
    write_file(dir / "in.lst", "^41^N");
    // Written for each row, so that the last one can use the long name as its input. The file is
    // therefore in each directory listing, whether the row uses it or not.
    write_file(dir / name79, "^41^N");
    const Result r = escundo({.args = row.args, .cwd = dir.path()});
    EXPECT_EQ("", r.err);
    EXPECT_EQ("", r.out);
    EXPECT_EQ(0, r.status);
    Names expected{"in.lst", name79};
    // One row writes its output over the long-named file, which is already in the list and must
    // not be counted twice. The full comparison below also shows that a name such as "first" was
    // not created.
    if (row.output != name79) expected.push_back(row.output);
    // The vectors are compared in order, and an output name may belong anywhere: "-dash" sorts
    // before "in.lst", while "out" sorts after it.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, list_dir(dir.path())) << row.args[0];
    EXPECT_EQ("A\n", read_file(dir / row.output)) << row.args[0];
  }
}

TEST(Escundo, AnEmptyListingGivesAnEmptyFile) {
  TempDir dir;
  write_file(dir / "in.lst", "");
  // Something must be there beforehand, or the test could not tell an emptied output from one that
  // was left untouched.
  write_file(dir / "out", "old contents");
  const Result r = escundo({.args = {"in.lst", "-o", "out"}, .cwd = dir.path()});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("", read_file(dir / "out"));
}

TEST(Escundo, StandardOutputIsTextMode) {
  TempDir dir;
  // ^N stands for NL, ^R for CR and ^00 for a zero byte, while the CR LF that ends the line adds
  // nothing. The decoded data is a, NL, b, CR, NL, NUL: six bytes.
  write_file(dir / "in.lst", "a^Nb^R^N\r\n^00");
  for (Output out : {Output::pipe, Output::file, Output::terminal}) {
    if (out == Output::terminal &&
        !test_platform::runs_here("terminal", "no terminal on standard output for Wine")) {
      continue;
    }
    const Result r = escundo({.args = {dir / "in.lst"}, .out = out});
    // Each NL gains a CR on standard output, even the one that already follows a CR, so six bytes
    // become eight. The length is spelled out because the text ends in a zero byte, where a plain
    // C string would stop.
    EXPECT_EQ(std::string("a\r\nb\r\r\n\0", 8), r.out);
    EXPECT_EQ("", r.err);
    EXPECT_EQ(0, r.status);
  }
  // The same listing written through -o keeps its six bytes without added CRs.
  EXPECT_EQ(0, escundo({.args = {dir / "in.lst", "-o", dir / "out"}}).status);
  EXPECT_EQ(std::string("a\nb\r\n\0", 6), read_file(dir / "out"));
}

TEST(Escundo, StandardInputIsReadWhenItIsAFileAtItsStart) {
  TempDir dir;
  // The second escape is cut by a line end after its first digit. It still yields one byte, 0xF3,
  // without a message, and the 1 on the next line is then plain text. The 0x1A ends the listing,
  // so ^42 leaves no B in the output.
  const Result r = escundo({.args = {"-o", "out"},
                            .input = Input::file,
                            .stdin_data = "^41\r\n^4\r\n1\x1a^42",
                            .cwd = dir.path()});
  EXPECT_EQ("", r.err);
  EXPECT_EQ(0, r.status);
  // Two literals are needed because a \x escape takes in all the hex digits that follow: "\xf31"
  // would be read as one number.
  EXPECT_EQ(
      "A\xf3"
      "1",
      read_file(dir / "out"));
}

TEST(Escundo, StandardInputEndingAtCtrlZIsLeftAtTheEndOfItsBlock) {
  // Whoever shares the handle next finds it at the end of the 512-byte
  // block that holds the 0x1A, however much of the tail was read ahead.
  TempDir dir;
  const std::string listing = long_listing(150000);
  for (const std::size_t ctrl_z_at : {listing.size(), std::size_t{70000}, std::size_t{511}}) {
    // The long tail keeps the end of the file far from the expected position, so a program that
    // left the handle wherever its reading ahead had stopped would be noticed.
    std::string bytes = listing.substr(0, ctrl_z_at) + "\x1a" + std::string(200000, 'z');
    write_file(dir / "in", bytes);
    const int fd = open((dir / "in").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const Result r = run_on({"-o", "out"}, fd, dev_null(), dir.path());
    // For a 0x1A at 70000, 70000 / 512 is 136, so the handle must stand at 137 * 512 = 70144. At
    // 511, the last byte of the first block, it is 512; at 151900, the listing's full size, it is
    // 152064.
    EXPECT_EQ(static_cast<off_t>((ctrl_z_at / 512 + 1) * 512), lseek(fd, 0, SEEK_CUR)) << ctrl_z_at;
    close(fd);
    EXPECT_EQ("", r.err);
    EXPECT_EQ(0, r.status);
  }
}

// A listing of more than 1 MiB on standard input, where the work writes
// beside itself, decodes as the same file named, which is read in text mode
// too: CRs at and beside the ends of 512-byte blocks and 64 KiB transfers
// dropped, a 0x1A just past a block's end ending it and leaving the handle
// at the end of that block.
TEST(Escundo, ALargeStandardInputDecodesAsTheFileNamed) {
  TempDir dir;
  std::string listing = long_listing(1500000);
  for (const std::size_t at : {511, 512, 513, 65535, 65536, 65537, 1048575, 1048576}) {
    // The offsets rise, so a later insertion never shifts an earlier CR, and each one ends up
    // exactly at the offset listed.
    listing.insert(at, 1, '\r');
  }
  const std::size_t k_whole = std::string::npos;
  for (const std::size_t ctrl_z_at : {k_whole, std::size_t{1048577}, std::size_t{66049}}) {
    std::string in = listing;
    // Replaces a byte instead of inserting one, so the size and the places of the CRs stay as they
    // were.
    if (ctrl_z_at != k_whole) in[ctrl_z_at] = '\x1a';
    write_file(dir / "in", in);
    // The run on the named file is the reference; the run on standard input must match its
    // messages and its output.
    const Result named = escundo({.args = {"in", "-o", "named"}, .cwd = dir.path()});
    ASSERT_EQ(0, named.status);
    // Without a 0x1A the handle ends at the file's size. Otherwise it ends with the block: 66049
    // is the second byte of block 129, which gives 130 * 512 = 66560. The minimum covers a last
    // block that is shorter than 512 bytes.
    const off_t left_at = static_cast<off_t>(
        ctrl_z_at == k_whole ? in.size() : std::min(in.size(), (ctrl_z_at / 512 + 1) * 512));
    const int fd = open((dir / "in").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const Result r = run_on({"-o", "out"}, fd, dev_null(), dir.path());
    EXPECT_EQ(left_at, lseek(fd, 0, SEEK_CUR)) << ctrl_z_at;
    close(fd);
    EXPECT_EQ(named.err, r.err) << ctrl_z_at;
    EXPECT_EQ(0, r.status) << ctrl_z_at;
    // Compared inside EXPECT_TRUE so that a mismatch does not print more than a megabyte of data.
    EXPECT_TRUE(read_file(dir / "named") == read_file(dir / "out")) << ctrl_z_at;
  }
}

TEST(Escundo, OtherStandardInputsGiveTheHelpScreenAlone) {
  const struct {
    Input input;
    off_t offset;
  } rows[] = {
      {Input::terminal, 0},
      {Input::pipe, 0},
      {Input::file, 1},
  };
  // The regular file is refused merely for standing at offset 1; the same kind of input at offset
  // 0 is decoded in an earlier test.
  for (const auto& row : rows) {
    if (row.input == Input::terminal &&
        !test_platform::runs_here("terminal", "a pseudo-terminal as standard input")) {
      continue;
    }
    TempDir dir;
    const Result r = escundo({.args = {"-o", "out"},
                              .input = row.input,
                              .stdin_data = "^41^42",
                              .stdin_offset = row.offset,
                              .cwd = dir.path(),
                              .timeout_seconds = 20});
    // A program that tried to read the terminal or pipe could hang, so running out of time is
    // checked apart from the wrong screen.
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(k_help, r.err) << row.offset;
    EXPECT_EQ(1, r.status);
    // The directory must still be empty: standard input has to be refused before the output file
    // is created.
    EXPECT_EQ(Names{}, list_dir(dir.path())) << row.offset;
  }
}

TEST(Escundo, StandardInputMovedByExactly4GiBIsRefused) {
  // The whole 64-bit offset counts: a listing 4 GiB into a sparse file is
  // not at the start, though the low 32 bits of its offset are 0.
  TempDir dir;
  const off_t four_gib = off_t{1} << 32;
  const int fd = open((dir / "sparse.lst").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  // pwrite puts a valid listing at 4 GiB without moving the handle, and the space before it stays
  // a hole that takes up no disk. The lseek below then sets the position the program inherits.
  ASSERT_EQ(3, pwrite(fd, "^41", 3, four_gib));
  ASSERT_EQ(four_gib, lseek(fd, four_gib, SEEK_SET));
  const Result r = run_on({"-o", "out"}, fd, dev_null(), dir.path());
  close(fd);
  EXPECT_EQ(k_help, r.err);
  EXPECT_EQ(1, r.status);
  EXPECT_FALSE(exists(dir / "out"));
}

TEST(Escundo, AnInputThatCannotBeReadLeavesTheOutputAlone) {
  TempDir dir;
  // A directory can be opened for reading and fails only when it is read. That is why the message
  // carries the system's reason and no help screen, unlike an input that cannot be opened.
  mkdir((dir / "sub").c_str(), 0755);
  write_file(dir / "out", "keep");
  Result r = escundo({.args = {"sub", "-o", "out"}, .cwd = dir.path()});
  EXPECT_EQ(crlf("Cannot read INPUT-FILE:  sub: Is a directory\n"), r.err);
  EXPECT_EQ(1, r.status);
  const int sub = open((dir / "sub").c_str(), O_RDONLY | O_CLOEXEC);
  r = run_on({"-o", "out"}, sub, dev_null(), dir.path());
  close(sub);
  EXPECT_EQ(crlf("Cannot read INPUT-FILE:  standard input: Is a directory\n"), r.err);
  EXPECT_EQ(1, r.status);
  // Covers both runs above: neither the named directory nor the one on standard input may cost the
  // output its old contents.
  EXPECT_EQ("keep", read_file(dir / "out"));

  if (!test_platform::runs_here("unreadable", "permission bits, an unprivileged user")) return;
  write_file(dir / "secret.lst", "^41");
  chmod((dir / "secret.lst").c_str(), 0);
  // Permission bits do not stop root, so the program has to run as another user for the open to
  // fail.
  if (blackbox::running_as_root()) {
    r = escundo({.args = {"secret.lst", "-o", "new"}, .cwd = dir.path(), .as_nobody = true});
    EXPECT_EQ(crlf("Cannot open INPUT-FILE:  secret.lst\n") + k_help, r.err);
    EXPECT_EQ(1, r.status);
    EXPECT_FALSE(exists(dir / "new"));
  }
}

TEST(Escundo, OutputThatIsTheInputIsRefused) {
  TempDir dir;
  write_file(dir / "f", "^41");
  // A hard link shares no part of its name with f, so only the identity of the file can show that
  // input and output are the same.
  ASSERT_EQ(0, link((dir / "f").c_str(), (dir / "hard").c_str()));
  ASSERT_EQ(0, symlink("f", (dir / "soft").c_str()));
  const Names rows[] = {
      {"f", "-o", "f"},
      {"-o", "./f", "f"},
      {"f", "-o", dir / "hard"},
      {"soft", "-o", "f"},
  };
  for (const Names& args : rows) {
    if (args[0] == "soft" &&
        !test_platform::runs_here("soft", "Wine shows a symbolic link as a plain file")) {
      continue;
    }
    const Result r = escundo({.args = args, .cwd = dir.path()});
    // The output's name is the word after -o, second or third depending on the row. The message
    // must repeat it as typed, "./f" included.
    const std::string& out_name = args[0] == "-o" ? args[1] : args[2];
    EXPECT_EQ(crlf("OUTPUT-FILE is INPUT-FILE, not overwritten:  " + out_name + "\n") + k_help,
              r.err);
    EXPECT_EQ(1, r.status);
  }
  // Standard input redirected from the file that -o names.
  const int f = open((dir / "f").c_str(), O_RDONLY | O_CLOEXEC);
  // The symbolic link is of no use on Windows, as in the row skipped above, so the hard link takes
  // its place.
  const char* const other_name = test_platform::k_windows ? "hard" : "soft";
  const Result r = run_on({"-o", other_name}, f, dev_null(), dir.path());
  close(f);
  EXPECT_EQ(crlf("OUTPUT-FILE is INPUT-FILE, not overwritten:  " + std::string(other_name) + "\n") +
                k_help,
            r.err);
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("^41", read_file(dir / "f"));
  // Standard output appending to the listing being read.
  const int append = open((dir / "f").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  // There is no -o here: the listing is read through one name of the file while standard output
  // appends to it through another. Decoding would make the input grow while it is being read.
  const Result appended = run_on({"hard"}, dev_null(), append, dir.path());
  close(append);
  EXPECT_EQ(crlf("OUTPUT-FILE is INPUT-FILE, not overwritten:  standard output\n") + k_help,
            appended.err);
  EXPECT_EQ(1, appended.status);
  EXPECT_EQ("^41", read_file(dir / "f"));
}

TEST(Escundo, AFailedWriteIsReported) {
  TempDir dir;
  write_file(dir / "small.lst", "^41");  // written only at the final write-out
  write_file(dir / "big.lst", long_listing(300000));
  const std::string full = ": No space left on device\n";
  // Each write to this device fails with ENOSPC, so a full disk can be had without filling one.
  const int full_device = open("/dev/full", O_WRONLY | O_CLOEXEC);
  for (const std::string listing : {"small.lst", "big.lst"}) {
    Result r;
    if (test_platform::runs_here("-o /dev/full", "/dev/full is no Windows name")) {
      r = escundo({.args = {listing, "-o", "/dev/full"}, .cwd = dir.path()});
      EXPECT_EQ(crlf("Cannot write OUTPUT-FILE:  /dev/full" + full), r.err) << listing;
      EXPECT_EQ(1, r.status);
    }
    r = run_on({listing}, dev_null(), full_device, dir.path());
    EXPECT_EQ(crlf("Cannot write OUTPUT-FILE:  standard output" + full), r.err) << listing;
    EXPECT_EQ(1, r.status);
  }
  close(full_device);
  if (!test_platform::runs_here("file size limit", "setrlimit")) return;
  // Passing a file size limit also raises SIGXFSZ, which by default ends the process. The expected
  // message and status 1 hold only if the signal is not fatal and the write returns its error.
  const Result r =
      escundo({.args = {"big.lst", "-o", "out"}, .cwd = dir.path(), .file_size_limit = 1000});
  EXPECT_EQ(crlf("Cannot write OUTPUT-FILE:  out: File too large\n"), r.err);
  EXPECT_EQ(1, r.status);
}

TEST(Escundo, AFullFileSystemIsReported) {
  TempDir dir;
  // Declared after dir and so destroyed before it, while the directory it is mounted on still
  // exists.
  blackbox::TinyFilesystem tiny(dir / "tiny");
  if (!tiny.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << tiny.error();
  // The listing lies outside the small file system, so only the output uses up its space.
  write_file(dir / "big.lst", long_listing(300000));
  const Result r = escundo({.args = {"big.lst", "-o", "tiny/out"}, .cwd = dir.path()});
  EXPECT_EQ(crlf("Cannot write OUTPUT-FILE:  tiny/out: No space left on device\n"), r.err);
  EXPECT_EQ(1, r.status);
}

TEST(Escundo, ABrokenPipeEndsTheProgramAsThePlatformDoes) {
  SKIP_ON_WINDOWS("SIGPIPE");
  TempDir dir;
  write_file(dir / "big.lst", long_listing(300000));
  int fds[2];
  ASSERT_EQ(0, pipe2(fds, O_CLOEXEC));
  // Must come before the run: with a reader still open, writes would fill the pipe and then block
  // instead of raising SIGPIPE.
  close(fds[0]);  // nobody reads standard output any more
  const Result r = run_on({"big.lst"}, dev_null(), fds[1], dir.path());
  close(fds[1]);
  // The signal itself must end the program, with nothing on standard error, whereas a full disk
  // gives a message and status 1.
  EXPECT_EQ(SIGPIPE, r.signal) << "exit status " << r.status;
  EXPECT_EQ("", r.err);
}

}  // namespace
