// Locks held by others never make eolmend wait: the locked file is skipped
// with a message and the run goes on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/blackbox.hpp"

namespace {

using blackbox::crlf;
using blackbox::list_dir;
using blackbox::read_file;
using blackbox::Result;
using blackbox::TempDir;
using blackbox::write_file;
using Names = std::vector<std::string>;

// Shared or exclusive, by this process: the run skips the file at once.
TEST(Locks, AFileLockedElsewhereIsSkippedAndTheRunGoesOn) {
  for (int kind : {LOCK_SH, LOCK_EX}) {
    SCOPED_TRACE(kind == LOCK_SH ? "shared" : "exclusive");
    TempDir dir;
    write_file(dir / "held.txt", "a\n");
    write_file(dir / "free.txt", "b\n");
    const int fd = ::open((dir / "held.txt").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(0, ::flock(fd, kind));
    const Result r = blackbox::run(
        EOLMEND_PATH, {.args = {"-add", "-V", "held.txt", "free.txt"}, .cwd = dir.path()});
    ::close(fd);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("SKIP held.txt (locked by another process)\r\n", r.err);
    EXPECT_EQ(crlf("free.txt      \tlines =\t1\n"), r.out);
    EXPECT_EQ("a\n", read_file(dir / "held.txt"));
    EXPECT_EQ("b\r\n", read_file(dir / "free.txt"));
    EXPECT_EQ((Names{"free.txt", "held.txt"}), list_dir(dir.path()));
  }
}

// The cron idiom `flock FILE eolmend FILE` once waited for itself forever.
TEST(Locks, UnderFlockOfTheSameFileTheRunSkipsIt) {
  TempDir dir;
  write_file(dir / "job.txt", "a\r\n");
  std::vector<std::string> args = {"job.txt"};
  for (const std::string& word : blackbox::command(EOLMEND_PATH)) args.push_back(word);
  args.insert(args.end(), {"-rm", "job.txt"});
  const Result r =
      blackbox::run("/usr/bin/flock", {.args = args, .cwd = dir.path(), .timeout_seconds = 30});
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("SKIP job.txt (locked by another process)\r\n", r.err);
  EXPECT_EQ("a\r\n", read_file(dir / "job.txt"));
}

}  // namespace
