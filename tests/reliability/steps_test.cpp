// The replacement cycle of eolmend with one of its file-system steps made
// to fail or raced by another process: the input is replaced only by a
// whole, correctly permissioned result of this run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/atomic_file.hpp"
#include "common/stream.hpp"
#include "eolmend/mend_file.hpp"
#include "eolmend/options.hpp"
#include "tests/support/blackbox.hpp"

namespace {

using blackbox::list_dir;
using blackbox::read_file;
using blackbox::TempDir;
using blackbox::write_file;
using Names = std::vector<std::string>;

// The files the injected steps act on.
std::string g_input;
std::string g_temp;
// The neighbour's run: its folder, what it said, its status.
std::string g_neighbour_dir;
std::string g_neighbour_err;
int g_neighbour_status = -1;

int fail_with_eperm(int, mode_t) {
  errno = EPERM;
  return -1;
}
int fail_times(int, const timespec*) {
  errno = EIO;
  return -1;
}
// Another process appends to the input while its result is finished.
int append_to_input(int fd, const timespec* times) {
  FILE* file = std::fopen(g_input.c_str(), "ab");
  std::fputs("late line\n", file);
  std::fclose(file);
  return ::futimens(fd, times);
}
// Another process puts a file of its own at the temporary name.
int replace_temp(int fd, mode_t mode) {
  ::unlink(g_temp.c_str());
  write_file(g_temp, "not this run's\n");
  return ::fchmod(fd, mode);
}

struct Outcome {
  std::string out;
  std::string err;
};

// Runs the cycle on DIR/NAME holding "a\nb\n" (-add), with OPS, and
// catches what it prints on the standard streams. The temporary name is
// NAME with a + for its last character.
Outcome mend_with(const TempDir& dir, const common::FileOps& ops,
                  const std::string& name = "doc.txt") {
  g_input = dir / name;
  g_temp = g_input;
  g_temp.back() = '+';
  if (!blackbox::exists(g_input)) write_file(g_input, "a\nb\n");
  chmod(g_input.c_str(), 0644);
  const std::string out_path = dir / "captured.out";
  const std::string err_path = dir / "captured.err";
  const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  common::std_out().flush();
  const int saved_out = ::dup(1);
  const int saved_err = ::dup(2);
  ::dup2(out, 1);
  ::dup2(err, 2);
  eolmend::Options options;
  options.convert.add_cr = true;
  options.convert.verbosity = 2;
  eolmend::FileMender mender(options, ops);
  mender.mend(g_input.c_str());
  common::std_out().flush();
  ::dup2(saved_out, 1);
  ::dup2(saved_err, 2);
  for (int fd : {out, err, saved_out, saved_err}) ::close(fd);
  Outcome outcome{read_file(out_path), read_file(err_path)};
  ::unlink(out_path.c_str());
  ::unlink(err_path.c_str());
  return outcome;
}

common::FileOps ops_with(const std::function<void(common::FileOps&)>& change) {
  common::FileOps ops = common::system_file_ops();
  change(ops);
  return ops;
}

TEST(Steps, AFailedModeStepKeepsTheInput) {
  TempDir dir;
  const Outcome o =
      mend_with(dir, ops_with([](common::FileOps& ops) { ops.set_mode = fail_with_eperm; }));
  EXPECT_EQ("", o.out);
  EXPECT_EQ("SKIP " + g_input + " (cannot set permissions: Operation not permitted)\r\n", o.err);
  EXPECT_EQ("a\nb\n", read_file(g_input));
  EXPECT_EQ(Names{"doc.txt"}, list_dir(dir.path()));
}

TEST(Steps, AFailedTimesStepIsReportedAndTheFileConverts) {
  TempDir dir;
  const Outcome o =
      mend_with(dir, ops_with([](common::FileOps& ops) { ops.set_times = fail_times; }));
  EXPECT_EQ(g_input + ": date/time not preserved: Input/output error\r\n", o.err);
  EXPECT_NE("", o.out);
  EXPECT_EQ("a\r\nb\r\n", read_file(g_input));
  struct stat info {};
  ASSERT_EQ(0, stat(g_input.c_str(), &info));
  EXPECT_EQ(0644u, info.st_mode & 07777);
  EXPECT_EQ(Names{"doc.txt"}, list_dir(dir.path()));
}

TEST(Steps, AFileChangedBeforeTheRenameIsKept) {
  TempDir dir;
  const Outcome o =
      mend_with(dir, ops_with([](common::FileOps& ops) { ops.set_times = append_to_input; }));
  EXPECT_EQ("", o.out);
  EXPECT_EQ("SKIP " + g_input + " (changed while converting)\r\n", o.err);
  EXPECT_EQ("a\nb\nlate line\n", read_file(g_input));
  EXPECT_EQ(Names{"doc.txt"}, list_dir(dir.path()));
}

// The run renames only the file it wrote, and leaves another's alone.
TEST(Steps, ATemporaryNameTakenOverIsNeitherInstalledNorDeleted) {
  TempDir dir;
  const Outcome o =
      mend_with(dir, ops_with([](common::FileOps& ops) { ops.set_mode = replace_temp; }));
  EXPECT_EQ(
      "SKIP " + g_input + " (not replaced, " + g_temp + " was replaced by another process)\r\n",
      o.err);
  EXPECT_EQ("a\nb\n", read_file(g_input));
  EXPECT_EQ("not this run's\n", read_file(g_temp));
}

// A neighbour, a.h, converted by another run just before a.c's result is
// renamed: the shared temporary name a.+ still holds a.c's live file,
// locked, so the neighbour leaves it alone and skips its turn.
int run_neighbour_then_rename(const char* from, const char* to) {
  const blackbox::Result r =
      blackbox::run(EOLMEND_PATH, {.args = {"-add", "a.h"}, .cwd = g_neighbour_dir});
  g_neighbour_err = r.err;
  g_neighbour_status = r.status;
  return ::rename(from, to);
}

TEST(Neighbours, ALiveTemporaryFileIsNeverTakenOver) {
  TempDir dir;
  g_neighbour_dir = dir.path();
  write_file(dir / "a.h", "h\n");
  const Outcome o = mend_with(
      dir, ops_with([](common::FileOps& ops) { ops.rename = run_neighbour_then_rename; }), "a.c");
  EXPECT_EQ("", o.err);
  EXPECT_EQ("a\r\nb\r\n", read_file(dir / "a.c"));
  EXPECT_EQ(0, g_neighbour_status);
  EXPECT_EQ("SKIP a.+ (cannot delete)\r\n", g_neighbour_err);
  EXPECT_EQ("h\n", read_file(dir / "a.h"));
  EXPECT_EQ((Names{"a.c", "a.h"}), list_dir(dir.path()));
}

// Locks: one held elsewhere skips the file at once; one the file system
// refuses is done without.
int lock_held(int, int) {
  errno = EWOULDBLOCK;
  return -1;
}
int lock_enolck(int, int) {
  errno = ENOLCK;
  return -1;
}
int lock_eopnotsupp(int, int) {
  errno = EOPNOTSUPP;
  return -1;
}
// As on NFS, where flock is built on byte-range locks: an exclusive lock
// needs a handle open for writing.
int lock_nfs(int fd, int operation) {
  if ((operation & LOCK_EX) != 0 && (::fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDONLY) {
    errno = EBADF;
    return -1;
  }
  return ::flock(fd, operation);
}

TEST(Locks, AHeldLockSkipsTheFileAndARefusedOneIsDoneWithout) {
  struct Case {
    const char* name;
    int (*lock)(int, int);
    std::string err;
    std::string after;
  };
  const Case cases[] = {
      {"held", lock_held, "SKIP %s (locked by another process)\r\n", "a\nb\n"},
      {"ENOLCK", lock_enolck, "", "a\r\nb\r\n"},
      {"EOPNOTSUPP", lock_eopnotsupp, "", "a\r\nb\r\n"},
      {"NFS", lock_nfs, "", "a\r\nb\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    common::FileOps ops = common::system_file_ops();
    ops.lock = c.lock;
    // What a killed run left: without a lock to find, it is deleted.
    write_file(dir / "doc.tx+", "left behind\n");
    const Outcome o = mend_with(dir, ops);
    std::string err = c.err;
    if (const std::size_t at = err.find("%s"); at != std::string::npos) err.replace(at, 2, g_input);
    EXPECT_EQ(err, o.err);
    EXPECT_EQ(c.after, read_file(g_input));
    // A file left to the lock's holder keeps its leftover too.
    const Names left = c.err.empty() ? Names{"doc.txt"} : Names{"doc.tx+", "doc.txt"};
    EXPECT_EQ(left, list_dir(dir.path()));
  }
}

// A leftover that another process holds locked is that process's live
// file, even where only a read-write handle can show the lock.
TEST(Locks, ALockedLeftoverIsKept) {
  TempDir dir;
  write_file(dir / "doc.tx+", "live\n");
  const int held = ::open((dir / "doc.tx+").c_str(), O_RDWR);
  ASSERT_EQ(0, ::flock(held, LOCK_EX));
  common::FileOps ops = common::system_file_ops();
  ops.lock = lock_nfs;
  const Outcome o = mend_with(dir, ops);
  ::close(held);
  EXPECT_EQ("SKIP " + g_temp + " (cannot delete)\r\n", o.err);
  EXPECT_EQ("a\nb\n", read_file(g_input));
  EXPECT_EQ("live\n", read_file(g_temp));
}

int fail_owner(int, uid_t, gid_t) {
  errno = EPERM;
  return -1;
}
int fail_xattr(int, const char*, const void*, std::size_t) {
  errno = ENOTSUP;
  return -1;
}

// Owner and group, ACL and extended attributes are kept, or the input is.
TEST(Steps, OwnerGroupOrAttributesThatCannotBeKeptKeepTheInput) {
  TempDir dir;
  write_file(dir / "doc.txt", "a\nb\n");
  if (::setxattr((dir / "doc.txt").c_str(), "user.origin", "x", 1, 0) != 0) {
    GTEST_SKIP() << "no user attributes here: " << std::strerror(errno);
  }
  Outcome o = mend_with(dir, ops_with([](common::FileOps& ops) { ops.set_xattr = fail_xattr; }));
  EXPECT_EQ("SKIP " + g_input + " (cannot keep extended attributes: Operation not supported)\r\n",
            o.err);
  EXPECT_EQ("a\nb\n", read_file(g_input));
  EXPECT_EQ(Names{"doc.txt"}, list_dir(dir.path()));

  if (!blackbox::running_as_root()) GTEST_SKIP() << "needs root to give a file another owner";
  ASSERT_EQ(0, ::chown(g_input.c_str(), 1234, 5678));
  o = mend_with(dir, ops_with([](common::FileOps& ops) { ops.set_owner = fail_owner; }));
  EXPECT_EQ("SKIP " + g_input + " (cannot keep owner and group: Operation not permitted)\r\n",
            o.err);
  EXPECT_EQ("a\nb\n", read_file(g_input));
  EXPECT_EQ(Names{"doc.txt"}, list_dir(dir.path()));
}

}  // namespace
