// eolmend against real faults: a full filesystem, a file-size limit and
// special files. The input must come through each byte-for-byte unchanged.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/eolmend/support.hpp"
#include "tests/support/blackbox.hpp"
#include "tests/support/platform.hpp"

namespace {

using blackbox::crlf;
using blackbox::list_dir;
using blackbox::read_file;
using blackbox::TempDir;
using blackbox::write_file;
using eolmend_test::info_of;
using eolmend_test::mend;

using Names = std::vector<std::string>;

// Each line is 2 bytes and becomes 3 under -add, so COUNT lines make 2 * COUNT bytes of input and
// 3 * COUNT of output.
std::string lines(std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += "a\n";
  return text;
}

TEST(Faults, FullFilesystemLeavesTheInput) {
  TempDir dir;
  blackbox::TinyFilesystem small(dir / "small");
  if (!small.mounted()) GTEST_SKIP() << "cannot mount a tmpfs: " << small.error();
  // 40000 bytes of input grow to 60000: more than the 64 KiB holds with the input.
  const std::string input = lines(20000);
  write_file(dir / "small/doc.txt", input);
  // Lies outside the tmpfs, so it still has room: its conversion shows that the run goes on after
  // a failed write.
  write_file(dir / "next.txt", "b\n");
  const blackbox::Result r = mend(dir, {"-add", "small/doc.txt", "next.txt"});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("", r.out);
  EXPECT_EQ("SKIP small/doc.txt (write error: No space left on device)\r\n", r.err);
  EXPECT_EQ(input, read_file(dir / "small/doc.txt"));
  // A partly written output left behind would show as a second name here.
  EXPECT_EQ(Names{"doc.txt"}, list_dir(dir / "small"));
  EXPECT_EQ("b\r\n", read_file(dir / "next.txt"));
}

TEST(Faults, FileSizeLimitLeavesTheInput) {
  SKIP_ON_WINDOWS("a file size limit (setrlimit)");
  TempDir dir;
  const std::string input = lines(15000);  // 30000 bytes, 45000 converted: past the limit
  write_file(dir / "doc.txt", input);
  write_file(dir / "next.txt", "b\n");
  // Through a shell, so that the signal for a write past the limit keeps
  // its default action: the program itself must turn it into a failed write.
  blackbox::Run how;
  how.cwd = dir.path();
  how.args = {"-c",         "ulimit -f 40 && exec $EOLTOOLS_TEST_EMULATOR \"$0\" \"$@\"",
              EOLMEND_PATH, "-add",
              "-V",         "doc.txt",
              "next.txt"};
  const blackbox::Result r = blackbox::run("/bin/sh", how);
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("next.txt      \tlines =\t1\r\n", r.out);
  EXPECT_EQ("SKIP doc.txt (write error: File too large)\r\n", r.err);
  EXPECT_EQ(input, read_file(dir / "doc.txt"));
  EXPECT_EQ("b\r\n", read_file(dir / "next.txt"));
  EXPECT_EQ((Names{"doc.txt", "next.txt"}), list_dir(dir.path()));
}

TEST(Faults, DevicesAndSocketsAreLeftAlone) {
  SKIP_ON_WINDOWS("a socket and /dev/null (NUL: WindowsMeanings.Skips)");
  TempDir dir;
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string sock_path = dir / "sock";
  ASSERT_LT(sock_path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, sock_path.c_str(), sock_path.size() + 1);
  ASSERT_EQ(0, bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address));
  const struct stat null_before = info_of("/dev/null");

  blackbox::Run how;
  how.timeout_seconds = 20;
  const blackbox::Result r = mend(dir, {"/dev/null", "sock"}, how);
  close(sock);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(crlf("/dev/null: Not a regular file\nSKIP /dev/null (cannot open)\n"
                 "sock: Not a regular file\nSKIP sock (cannot open)\n"),
            r.err);
  const struct stat null_after = info_of("/dev/null");
  EXPECT_TRUE(S_ISCHR(null_after.st_mode));
  EXPECT_EQ(null_before.st_rdev, null_after.st_rdev);
  EXPECT_EQ(null_before.st_ino, null_after.st_ino);
  EXPECT_FALSE(blackbox::exists("/dev/nul+"));
  EXPECT_TRUE(S_ISSOCK(info_of(dir / "sock").st_mode));
  EXPECT_EQ(Names{"sock"}, list_dir(dir.path()));
}

// The run's own standard output and standard error, named among its
// files: converted, the rest of the run would write to a file that no name
// leads to. Each is skipped before it is read, and every later message
// reaches it.
TEST(OwnLog, StandardOutputAndErrorAmongTheFilesAreSkipped) {
  TempDir dir;
  for (const char* name : {"a.txt", "out.log", "err.log", "z.txt"}) write_file(dir / name, "x\r\n");
  write_file(dir / "bin.dat", std::string("x\r\n\0", 4));
  blackbox::Run how;
  how.cwd = dir.path();
  how.args = {"-c",         "exec $EOLTOOLS_TEST_EMULATOR \"$0\" \"$@\" >> out.log 2>> err.log",
              EOLMEND_PATH, "-rm",
              "-v",         "a.txt",
              "out.log",    "err.log",
              "bin.dat",    "z.txt"};
  const blackbox::Result r = blackbox::run("/bin/sh", how);
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("x\r\na.txt bin.dat (SKIPPED binary, line 2, byte 4 00) z.txt ",
            read_file(dir / "out.log"));
  EXPECT_EQ(crlf("x\nSKIP out.log (is standard output)\nSKIP err.log (is standard error)\n"),
            read_file(dir / "err.log"));
  EXPECT_EQ("x\n", read_file(dir / "a.txt"));
  EXPECT_EQ("x\n", read_file(dir / "z.txt"));
  EXPECT_EQ((Names{"a.txt", "bin.dat", "err.log", "out.log", "z.txt"}), list_dir(dir.path()));
}

// A file marked append-only or immutable cannot be replaced: it is skipped
// before anything is written, and none of its bytes is copied.
TEST(Marks, AppendOnlyAndImmutableFilesAreSkipped) {
  SKIP_ON_WINDOWS("append-only and immutable marks");
  if (!blackbox::running_as_root()) GTEST_SKIP() << "needs root to mark a file";
  TempDir dir;
  write_file(dir / "append.txt", "a\n");
  write_file(dir / "fixed.txt", "b\n");
  write_file(dir / "next.txt", "c\n");
  const auto mark = [&](const char* flag, const char* name) {
    return std::system(
        ("chattr " + std::string(flag) + " '" + (dir / name) + "' 2>/dev/null").c_str());
  };
  if (mark("+a", "append.txt") != 0 || mark("+i", "fixed.txt") != 0) {
    mark("-a", "append.txt");
    GTEST_SKIP() << "this file system keeps no such marks";
  }
  const blackbox::Result r = mend(dir, {"-add", "append.txt", "fixed.txt", "next.txt"});
  mark("-a", "append.txt");
  mark("-i", "fixed.txt");
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(crlf("SKIP append.txt (append-only or immutable)\n"
                 "SKIP fixed.txt (append-only or immutable)\n"),
            r.err);
  EXPECT_EQ("a\n", read_file(dir / "append.txt"));
  EXPECT_EQ("b\n", read_file(dir / "fixed.txt"));
  EXPECT_EQ("c\r\n", read_file(dir / "next.txt"));
  EXPECT_EQ((Names{"append.txt", "fixed.txt", "next.txt"}), list_dir(dir.path()));
}

// -i on a file that needs no change moves its time in place: once for the
// file, however many of its names are given, and again for a name given
// again.
TEST(Links, AnIncrementMovesAFileWithSeveralNamesOnce) {
  struct Case {
    std::vector<std::string> names;
    long shift;
  };
  const Case cases[] = {
      {{"a.txt", "link"}, 60},
      {{"a.txt", "link", "other"}, 60},
      {{"a.txt", "a.txt"}, 120},
      {{"a.txt", "link", "a.txt"}, 120},
  };
  for (const Case& c : cases) {
    TempDir dir;
    write_file(dir / "a.txt", "a\n");
    ASSERT_EQ(0, link((dir / "a.txt").c_str(), (dir / "link").c_str()));
    ASSERT_EQ(0, link((dir / "a.txt").c_str(), (dir / "other").c_str()));
    const time_t before = info_of(dir / "a.txt").st_mtime;
    std::vector<std::string> args = {"-rm", "-i", "60"};
    args.insert(args.end(), c.names.begin(), c.names.end());
    const blackbox::Result r = mend(dir, args);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("", r.err);
    EXPECT_EQ(before + c.shift, info_of(dir / "a.txt").st_mtime) << c.names.size() << " names";
    EXPECT_EQ(info_of(dir / "a.txt").st_ino, info_of(dir / "link").st_ino);
  }
}

}  // namespace
