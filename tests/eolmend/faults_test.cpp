// eolmend against real faults: a full filesystem, a file-size limit and
// special files. The input must come through each byte-for-byte unchanged.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "tests/eolmend/support.hpp"
#include "tests/support/blackbox.hpp"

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
  TempDir dir;
  const std::string input = lines(15000);  // 30000 bytes, 45000 converted: past the limit
  write_file(dir / "doc.txt", input);
  write_file(dir / "next.txt", "b\n");
  // Through a shell, so that the signal for a write past the limit keeps
  // its default action: the program itself must turn it into a failed write.
  blackbox::Run how;
  how.cwd = dir.path();
  // After -c and its script, sh takes the next word as $0 and the rest as $@; exec then replaces
  // the shell, so the status is not the shell's own. The 40 counts blocks of 512 or 1024 bytes,
  // depending on the shell: a limit of 20480 or 40960 bytes, and 45000 is past both.
  how.args = {"-c",
              "ulimit -f 40 && exec $EOLTOOLS_TEST_EMULATOR \"$0\" \"$@\"",
              EOLMEND_PATH,
              "-add",
              "-V",
              "doc.txt",
              "next.txt"};
  const blackbox::Result r = blackbox::run("/bin/sh", how);
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("next.txt      \tlines =\t1\r\n", r.out);
  EXPECT_EQ("SKIP doc.txt (write error: File too large)\r\n", r.err);
  EXPECT_EQ(input, read_file(dir / "doc.txt"));
  EXPECT_EQ("b\r\n", read_file(dir / "next.txt"));
  // The inner parentheses are needed: without them the preprocessor splits the macro's arguments
  // at the comma inside the braces.
  EXPECT_EQ((Names{"doc.txt", "next.txt"}), list_dir(dir.path()));
}

TEST(Faults, DevicesAndSocketsAreLeftAlone) {
  TempDir dir;
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string sock_path = dir / "sock";
  // sun_path is a fixed array; the strict comparison leaves room for the closing NUL, which the
  // copy below includes.
  ASSERT_LT(sock_path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, sock_path.c_str(), sock_path.size() + 1);
  // Binding creates the entry on disk and close() does not remove it, so it is still there to
  // check after the run.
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
  // A temporary file's name is the input's with the last character turned into '+', so this is the
  // one /dev/null would get.
  EXPECT_FALSE(blackbox::exists("/dev/nul+"));
  EXPECT_TRUE(S_ISSOCK(info_of(dir / "sock").st_mode));
  EXPECT_EQ(Names{"sock"}, list_dir(dir.path()));
}

}  // namespace
