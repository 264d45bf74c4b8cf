// What the cases that rest on POSIX elsewhere (permission bits, flock, a
// signal, /dev/null) mean for the Windows eolmend, as Wine shows them: a
// file whose Unix mode lacks write permission has the read-only attribute,
// a file another Windows process holds open for writing is locked by it,
// NUL is the null device, and a run killed part way leaves no temporary
// file, which the system deletes when the killed process's handles close;
// duocheck -mv refuses a file another process has open for writing.
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/eolmend/support.hpp"
#include "tests/support/blackbox.hpp"

namespace {

using blackbox::Files;
using blackbox::TempDir;
using eolmend_test::by_default;

// Waits until PATH exists or RUN has ended, at most a minute (times the
// scale); true when it exists.
bool wait_for(const std::string& path, blackbox::Background& run) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::duration<double>(60 * blackbox::time_scale());
  while (!blackbox::exists(path)) {
    if (!run.running() || std::chrono::steady_clock::now() > deadline)
      return blackbox::exists(path);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Every reason to skip a name that Windows has, and the run goes on: the
// rest of eolmend_cli_test's Skips.EachReasonAndTheRunGoesOn.
TEST(WindowsMeanings, Skips) {
  const Files before = {{"plus+", "a\r\n"}, {"last", "z\r\n"}};
  TempDir dir;
  blackbox::write_files(dir, before);
  ASSERT_EQ(0, mkdir((dir / "sub").c_str(), 0755));
  blackbox::Run how;
  how.args = {"missing", "plus+", "sub", "", "NUL", "last"};
  how.cwd = dir.path();
  const blackbox::Result r = blackbox::run(EOLMEND_PATH, how);
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("", r.out);
  EXPECT_EQ(blackbox::crlf("SKIP missing (missing, or no access)\n"
                           "SKIP plus+ (cannot process files ending with +)\n"
                           "sub: Is a directory\n"
                           "SKIP sub (cannot open)\n"
                           "SKIP  (missing, or no access)\n"
                           "NUL: Not a regular file\n"
                           "SKIP NUL (cannot open)\n"),
            r.err);
  EXPECT_EQ("a\r\n", blackbox::read_file(dir / "plus+"));
  EXPECT_EQ(by_default("z\n"), blackbox::read_file(dir / "last"));
  EXPECT_EQ((std::vector<std::string>{"last", "plus+", "sub"}), blackbox::list_dir(dir.path()));
}

// A file with the read-only attribute fails the access test, as an
// unreadable or unwritable one does for an unprivileged user on Linux.
TEST(WindowsMeanings, ReadOnlyFileIsNoAccess) {
  TempDir dir;
  blackbox::write_files(dir, {{"ro", "a\r\n"}, {"rw", "c\r\n"}});
  ASSERT_EQ(0, chmod((dir / "ro").c_str(), 0444));
  blackbox::Run how;
  how.args = {"-rm", "ro", "rw"};
  how.cwd = dir.path();
  const blackbox::Result r = blackbox::run(EOLMEND_PATH, how);
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("SKIP ro (missing, or no access)\r\n", r.err);
  EXPECT_EQ("a\r\n", blackbox::read_file(dir / "ro"));
  EXPECT_EQ("c\n", blackbox::read_file(dir / "rw"));
  EXPECT_EQ((std::vector<std::string>{"ro", "rw"}), blackbox::list_dir(dir.path()));
}

// A file that another process holds open for writing is skipped, and the
// files after it are converted.
TEST(WindowsMeanings, AFileOpenForWritingElsewhereIsLocked) {
  TempDir dir;
  blackbox::write_files(dir, {{"held.txt", "a\r\n"}, {"next.txt", "b\r\n"}});
  blackbox::Background holder(LOCK_HOLDER_PATH, {dir / "held.txt", dir / "holding"}, dir.path());
  ASSERT_TRUE(wait_for(dir / "holding", holder)) << "lock_holder did not open the file";
  blackbox::Run how;
  how.args = {"-rm", "held.txt", "next.txt"};
  how.cwd = dir.path();
  const blackbox::Result r = blackbox::run(EOLMEND_PATH, how);
  EXPECT_TRUE(holder.running());
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("SKIP held.txt (locked by another process)\r\n", r.err);
  EXPECT_EQ("a\r\n", blackbox::read_file(dir / "held.txt"));
  EXPECT_EQ("b\n", blackbox::read_file(dir / "next.txt"));
  EXPECT_EQ((std::vector<std::string>{"held.txt", "holding", "next.txt"}),
            blackbox::list_dir(dir.path()));
}

// duocheck -mv keeps its two files open refusing other writers from the
// comparison to the move: a file another process has open for writing
// cannot be opened, and nothing is moved, whichever of the two it is.
TEST(WindowsMeanings, DuocheckMovesNoFileOpenForWritingElsewhere) {
  for (const bool held_first : {true, false}) {
    SCOPED_TRACE(held_first ? "FILE1 held" : "FILE2 held");
    TempDir dir;
    blackbox::write_files(dir, {{"a", "same\r\n"}, {"b", "same\r\n"}});
    const char* held = held_first ? "a" : "b";
    blackbox::Background holder(LOCK_HOLDER_PATH, {dir / held, dir / "holding"}, dir.path());
    ASSERT_TRUE(wait_for(dir / "holding", holder)) << "lock_holder did not open the file";
    blackbox::Run how;
    how.args = {"-mv", "a", "b"};
    how.cwd = dir.path();
    const blackbox::Result r = blackbox::run(DUOCHECK_PATH, how);
    EXPECT_TRUE(holder.running());
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("", r.out);
    EXPECT_EQ(blackbox::crlf(std::string("Cannot open ") + held + "\n"), r.err);
    EXPECT_EQ((std::vector<std::string>{"a", "b", "holding"}), blackbox::list_dir(dir.path()));
  }
  // Without -mv the files are only read, and a writer elsewhere is no bar.
  TempDir dir;
  blackbox::write_files(dir, {{"a", "same\r\n"}, {"b", "same\r\n"}});
  blackbox::Background holder(LOCK_HOLDER_PATH, {dir / "a", dir / "holding"}, dir.path());
  ASSERT_TRUE(wait_for(dir / "holding", holder)) << "lock_holder did not open the file";
  blackbox::Run how;
  how.args = {"a", "b"};
  how.cwd = dir.path();
  const blackbox::Result r = blackbox::run(DUOCHECK_PATH, how);
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("", r.err);
}

// Killed while it converts a large file, as soon as its temporary file is
// there, eolmend leaves the file as it was and no temporary file: the
// system deletes it with the last handle. (What is stopped and killed is
// the run's Wine process, whose end ends the Windows program in it at
// once; 52 MiB take far longer to convert.)
TEST(WindowsMeanings, AKilledRunLeavesNoTemporaryFile) {
  TempDir dir;
  std::string big;
  for (int i = 0; i < 1 << 22; ++i) big += "line of text\n";  // 52 MiB
  blackbox::write_file(dir / "big.txt", big);
  blackbox::Background run(EOLMEND_PATH, {"-add", "big.txt"}, dir.path());
  ASSERT_TRUE(wait_for(dir / "big.tx+", run)) << "no temporary file seen";
  ASSERT_TRUE(run.stop()) << "the conversion ended before it could be stopped";
  run.signal(SIGKILL);
  run.resume();
  run.wait();
  // The server closes a killed process's handles as it notices its end;
  // ask it to finish what it has to do before looking.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::duration<double>(30 * blackbox::time_scale());
  while (blackbox::exists(dir / "big.tx+") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_FALSE(blackbox::exists(dir / "big.tx+"));
  EXPECT_TRUE(blackbox::read_file(dir / "big.txt") == big);
  EXPECT_EQ(std::vector<std::string>{"big.txt"}, blackbox::list_dir(dir.path()));
}

}  // namespace
