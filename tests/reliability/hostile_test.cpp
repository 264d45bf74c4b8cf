// The four programs started with closed standard handles, on devices, links
// and hostile names, and against full disks and file-size limits: nothing
// the user keeps is lost or changed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/reliability/support.hpp"
#include "tests/support/blackbox.hpp"

namespace {

using blackbox::crlf;
using blackbox::list_dir;
using blackbox::read_file;
using blackbox::Result;
using blackbox::TempDir;
using blackbox::write_file;
using Names = std::vector<std::string>;

// Runs PROGRAM in DIR with ARGS through a shell that first closes the
// standard handles named in CLOSE (such as "0<&- 1>&- 2>&-").
Result run_closed(const std::string& close, const std::string& program,
                  const std::vector<std::string>& args, const TempDir& dir) {
  blackbox::Run how;
  how.cwd = dir.path();
  how.args = {"-c", "exec " + close + "; exec $EOLTOOLS_TEST_EMULATOR \"$0\" \"$@\"", program};
  how.args.insert(how.args.end(), args.begin(), args.end());
  return blackbox::run("/bin/sh", how);
}

// Every message of a run whose handles are closed must go nowhere, never
// into a file the run opened on a free standard handle.
TEST(ClosedHandles, MessagesNeverLandInTheFiles) {
  const std::string eight_bit = "caf\xe9 \x93quoted\x94\n\x1a";
  const std::vector<std::string> mend_args = {"-add", "-7bit", "-dbg1", "-noskip",
                                              "-V",   "g.txt", "h.txt"};
  TempDir open_handles;
  write_file(open_handles / "g.txt", eight_bit);
  write_file(open_handles / "h.txt", "plain\n");
  const Result reference =
      blackbox::run(EOLMEND_PATH, {.args = mend_args, .cwd = open_handles.path()});
  ASSERT_NE("", reference.out);  // warnings, diagnostic lines and reports
  for (const std::string close : {"0<&- 1>&-", "0<&- 1>&- 2>&-", "1>&- 2>&-"}) {
    SCOPED_TRACE(close);
    TempDir dir;
    write_file(dir / "g.txt", eight_bit);
    write_file(dir / "h.txt", "plain\n");
    Result r = run_closed(close, EOLMEND_PATH, mend_args, dir);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(read_file(open_handles / "g.txt"), read_file(dir / "g.txt"));
    EXPECT_EQ("plain\r\n", read_file(dir / "h.txt"));

    write_file(dir / "in", "a\tb\n");
    r = run_closed(close, ESCSHOW_PATH, {"-dbg1", "-o", "out", "in"}, dir);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("a^Tb^N\n", read_file(dir / "out"));
    r = run_closed(close, ESCSHOW_PATH, {"-o", "/dev/full", "in"}, dir);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("a\tb\n", read_file(dir / "in"));

    r = run_closed(close, ESCUNDO_PATH, {"out", "-o", "back"}, dir);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("a\tb\n", read_file(dir / "back"));
    r = run_closed(close, ESCUNDO_PATH, {"out", "-o", "/dev/full"}, dir);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("a^Tb^N\n", read_file(dir / "out"));

    // Its match report cannot be written to the closed standard output.
    r = run_closed(close, DUOCHECK_PATH, {"-V", "in", "back"}, dir);
    EXPECT_EQ(1, r.status);
    write_file(dir / "other", "a\tc\n");
    r = run_closed(close, DUOCHECK_PATH, {"-v", "in", "other"}, dir);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("a\tb\n", read_file(dir / "in"));
    EXPECT_EQ("a\tc\n", read_file(dir / "other"));
    EXPECT_EQ((Names{"back", "g.txt", "h.txt", "in", "other", "out"}), list_dir(dir.path()));
  }
}

// A closed standard input is still no file read from its start.
TEST(ClosedHandles, AClosedStandardInputIsRefusedLikeATerminal) {
  TempDir dir;
  for (const std::string& program : {std::string(ESCSHOW_PATH), std::string(ESCUNDO_PATH)}) {
    const Result r = run_closed("0<&-", program, {"-o", "out"}, dir);
    EXPECT_EQ(1, r.status) << program;
    EXPECT_FALSE(r.err.empty()) << program;
    EXPECT_FALSE(blackbox::exists(dir / "out")) << program;
  }
}

// A device cannot be emptied by being opened for writing, so it may be the
// input and the output at once.
TEST(Devices, DevNullMayBeInputAndOutput) {
  TempDir dir;
  Result r =
      blackbox::run(ESCSHOW_PATH, {.args = {"-o", "/dev/null", "/dev/null"}, .cwd = dir.path()});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("", r.out + r.err);
  r = blackbox::run(ESCUNDO_PATH, {.args = {"/dev/null", "-o", "/dev/null"}, .cwd = dir.path()});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("", r.out + r.err);
}

// Moving a link would leave FILE2 a link that may point nowhere.
TEST(Devices, DuocheckMovesNoSymbolicLink) {
  TempDir dir;
  ASSERT_EQ(0, mkdir((dir / "sub").c_str(), 0755));
  write_file(dir / "sub/data", "same\n");
  write_file(dir / "copy", "same\n");
  ASSERT_EQ(0, symlink("data", (dir / "sub/link").c_str()));
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-mv", "sub/link", "copy"},
        std::vector<std::string>{"-mv", "copy", "sub/link"}}) {
    const Result r = blackbox::run(DUOCHECK_PATH, {.args = args, .cwd = dir.path()});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(crlf("Cannot move " + args[1] + " to " + args[2] + ": not a regular file\n"), r.err);
    EXPECT_EQ("same\n", read_file(dir / "copy"));
    EXPECT_EQ("same\n", read_file(dir / "sub/data"));
    struct stat copy {};
    EXPECT_EQ(0, lstat((dir / "copy").c_str(), &copy));
    EXPECT_TRUE(S_ISREG(copy.st_mode));
    char target[16] = {};
    EXPECT_EQ(4, readlink((dir / "sub/link").c_str(), target, sizeof target - 1));
  }
}

// Names with spaces, line ends, bytes that are not UTF-8 and a leading
// hyphen from the second name on; the longest name a folder takes, and a
// path of 4000 bytes after the first name.
TEST(HostileNames, AreConvertedLikeAnyOther) {
  TempDir dir;
  std::string deep;
  while (deep.size() < 3700) deep += std::string(200, 'd') + "/";
  ASSERT_EQ(0, system(("mkdir -p '" + dir / deep + "'").c_str()));
  const std::string long_name = std::string(255, 'n');
  const std::string deep_file = deep + std::string(4000 - deep.size() - 4, 'f') + ".txt";
  ASSERT_EQ(4000u, deep_file.size());
  const std::vector<std::string> names = {"with space.txt", "new\nline.txt", "bytes\xff\xfe.txt",
                                          "-leading.txt",   long_name,       deep_file};
  for (const std::string& name : names) write_file(dir / name, "x\r\r\ny\n");
  std::vector<std::string> args = {"-V"};
  args.insert(args.end(), names.begin(), names.end());
  const Result r = blackbox::run(EOLMEND_PATH, {.args = args, .cwd = dir.path()});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("", r.err);
  for (const std::string& name : names) {
    EXPECT_EQ("x\ny\n", read_file(dir / name)) << name;
    std::string temp = name;
    temp.back() = '+';
    EXPECT_FALSE(blackbox::exists(dir / temp)) << name;
  }

  // The listing programs take such names too.
  Result s = blackbox::run(
      ESCSHOW_PATH, {.args = {"-o", "new\nline.lst", "bytes\xff\xfe.txt"}, .cwd = dir.path()});
  EXPECT_EQ(0, s.status);
  s = blackbox::run(ESCUNDO_PATH,
                    {.args = {"new\nline.lst", "-o", "with space.out"}, .cwd = dir.path()});
  EXPECT_EQ(0, s.status);
  s = blackbox::run(DUOCHECK_PATH,
                    {.args = {"with space.out", "bytes\xff\xfe.txt"}, .cwd = dir.path()});
  EXPECT_EQ(0, s.status);
}

TEST(HostileNames, AHundredThousandFilesInOneRun) {
  const reliability::Scratch dir("1g");
  constexpr int k_files = 100000;
  std::vector<std::string> args = {"-rm"};
  args.reserve(k_files + 1);
  for (int i = 0; i < k_files; ++i) {
    std::string name = "f";
    name += std::to_string(i);
    write_file(dir / name, name + "\r\n");
    args.push_back(name);
  }
  const Result r =
      blackbox::run(EOLMEND_PATH, {.args = args, .cwd = dir.path(), .timeout_seconds = 300});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("", r.err);
  int wrong = 0;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (read_file(dir / args[i]) != args[i] + "\n") ++wrong;
  }
  EXPECT_EQ(0, wrong);
  EXPECT_EQ(static_cast<std::size_t>(k_files), list_dir(dir.path()).size());
}

}  // namespace

namespace {

// The move is one rename, which needs no room: it works on a full disk. A
// file-size limit that fails the report's writes does not kill the run; it
// fails it, and nothing is moved.
TEST(FullDisk, DuocheckMovesOnAFullFileSystemAndSurvivesASizeLimit) {
  TempDir dir;
  blackbox::TinyFilesystem tiny(dir / "tiny", "16k");
  if (!tiny.mounted()) GTEST_SKIP() << "cannot mount a tmpfs: " << tiny.error();
  write_file(dir / "tiny/a", "same\n");
  write_file(dir / "tiny/b", "same\n");
  std::string filler(64 * 1024, 'x');
  FILE* fill = fopen((dir / "tiny/fill").c_str(), "wb");
  ASSERT_NE(nullptr, fill);
  fwrite(filler.data(), 1, filler.size(), fill);
  fclose(fill);  // as much as the file system took
  Result r =
      blackbox::run(DUOCHECK_PATH, {.args = {"-mv", "-v", "tiny/a", "tiny/b"}, .cwd = dir.path()});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("", r.err);
  EXPECT_FALSE(blackbox::exists(dir / "tiny/a"));
  EXPECT_EQ("same\n", read_file(dir / "tiny/b"));

#ifdef __SANITIZE_THREAD__
  GTEST_SKIP() << "the ThreadSanitizer runtime writes a file of 512 KiB before main()";
#endif
  write_file(dir / "c", "same\n");
  write_file(dir / "d", "same\n");
  r = blackbox::run(DUOCHECK_PATH, {.args = {"-mv", "-v", "c", "d"},
                                    .out = blackbox::Output::file,
                                    .cwd = dir.path(),
                                    .file_size_limit = 0});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(0, r.signal);
  EXPECT_EQ("", r.out);
  EXPECT_EQ(crlf("Cannot write standard output: File too large\n"), r.err);
  EXPECT_EQ("same\n", read_file(dir / "c"));
  EXPECT_EQ("same\n", read_file(dir / "d"));
}

// Root converts sub/a0.txt ... in a folder that nobody owns, while nobody
// keeps turning the link sub between a folder of his and one of root's:
// every file is converted in the folder that its checks looked at, so no
// file of root's ever takes nobody's bytes or owner, and no temporary file
// is left in either folder.
TEST(HostileFolders, AFolderTurnedDuringTheRunNeverMixesTwoUsersFiles) {
  if (!blackbox::running_as_root()) GTEST_SKIP() << "needs root and another user";
  constexpr uid_t k_nobody = 65534;
  constexpr int k_files = 200;
  TempDir dir;
  const std::string top = dir / "top";
  const std::string roots = dir / "roots";
  const std::string theirs = top + "/theirs";
  ASSERT_EQ(0, ::mkdir(top.c_str(), 0755));
  ASSERT_EQ(0, ::mkdir(roots.c_str(), 0755));
  ASSERT_EQ(0, ::mkdir(theirs.c_str(), 0755));
  ASSERT_EQ(0, ::chown(top.c_str(), k_nobody, k_nobody));
  ASSERT_EQ(0, ::chown(theirs.c_str(), k_nobody, k_nobody));
  std::vector<std::string> names;
  for (int i = 0; i < k_files; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "a%d.txt", i);
    names.emplace_back(name);
  }
  const auto fill = [&] {
    for (const std::string& name : names) {
      write_file(roots + "/" + name, "root's line\r\n");
      write_file(theirs + "/" + name, "nobody's line\r\n");
      ASSERT_EQ(0, ::chown((theirs + "/" + name).c_str(), k_nobody, k_nobody));
    }
  };
  ASSERT_EQ(0, ::symlink(roots.c_str(), (top + "/sub").c_str()));
  // Each turn puts a fresh link in place in one rename.
  blackbox::Background turner(
      "/usr/bin/setpriv",
      {"--reuid=65534", "--regid=65534", "--clear-groups", "/bin/sh", "-c",
       "while :; do ln -sfn theirs next && mv -T next sub; ln -sfn \"$0\" next && mv -T next sub; "
       "done",
       roots},
      top);
  for (const char* workers : {"1", "8"}) {
    for (int run = 0; run < 5; ++run) {
      SCOPED_TRACE(std::string(workers) + " workers, run " + std::to_string(run));
      fill();
      blackbox::Run how;
      how.cwd = top;
      how.args = {"-c",
                  std::string("EOLMEND_WORKERS=") + workers +
                      " exec $EOLTOOLS_TEST_EMULATOR \"$0\" -rm \"$@\"",
                  EOLMEND_PATH};
      for (const std::string& name : names) how.args.push_back("sub/" + name);
      const Result r = blackbox::run("/bin/sh", how);
      ASSERT_EQ(0, r.status) << r.err;
      for (const std::string& name : names) {
        const std::string mine = read_file(roots + "/" + name);
        EXPECT_TRUE(mine == "root's line\r\n" || mine == "root's line\n") << name << ": " << mine;
        struct stat info {};
        ASSERT_EQ(0, ::lstat((roots + "/" + name).c_str(), &info));
        EXPECT_EQ(0u, info.st_uid) << name;
        const std::string other = read_file(theirs + "/" + name);
        EXPECT_TRUE(other == "nobody's line\r\n" || other == "nobody's line\n") << name;
      }
      EXPECT_EQ(static_cast<std::size_t>(k_files), list_dir(roots).size());
      EXPECT_EQ(static_cast<std::size_t>(k_files), list_dir(theirs).size());
    }
  }
  EXPECT_TRUE(turner.running());  // it turned the folder all along
}

}  // namespace

namespace {

// A program that ends without reading its standard input must not take the
// test process down with SIGPIPE: more than a pipe holds is offered here.
TEST(Harness, AProgramThatReadsNoInputEndsCleanly) {
  const Result r = blackbox::run(
      "/bin/true", {.input = blackbox::Input::pipe, .stdin_data = std::string(1 << 20, 'x')});
  EXPECT_EQ(0, r.status);
  EXPECT_FALSE(r.timed_out);
}

}  // namespace
