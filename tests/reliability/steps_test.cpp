// The replacement cycle of eolmend with one of its file-system steps made
// to fail or raced by another process, through the cycle's seam: the input
// is replaced only by a whole, correctly permissioned result of this run.
// Each fake keeps what it needs in itself.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/files/atomic_file.hpp"
#include "common/streams/stream.hpp"
#include "eolmend/mend_file.hpp"
#include "eolmend/options.hpp"
#include "tests/support/blackbox.hpp"
#include "tests/support/captured_streams.hpp"

namespace {

using blackbox::list_dir;
using blackbox::read_file;
using blackbox::TempDir;
using blackbox::write_file;
using Names = std::vector<std::string>;

struct Outcome {
  std::string out;
  std::string err;
};

// The file a case converts: DIR/NAME, holding "a\nb\n" unless it exists
// already, and its temporary name.
struct Target {
  Target(const TempDir& dir, const std::string& name = "doc.txt") : dir(dir), input(dir / name) {
    temp = input;
    temp.back() = '+';
    if (!blackbox::exists(input)) write_file(input, "a\nb\n");
    chmod(input.c_str(), 0644);
  }
  const TempDir& dir;
  std::string input;
  std::string temp;
};

// Runs the cycle on TARGET (-add -V and OPTIONS as changed by CHANGE), with
// OPS, and catches what it prints on the standard streams.
template <typename Change>
Outcome mend_with(const Target& target, common::FileOps& ops, Change change) {
  eolmend::Options options;
  options.convert.add_cr = true;
  options.convert.verbosity = 2;
  change(options);
  const test_support::Captured captured =
      test_support::capture_standard_streams(target.dir.path(), [&] {
        eolmend::FileMender mender(options, ops);
        mender.mend(target.input.c_str());
      });
  return Outcome{captured.out, captured.err};
}

Outcome mend_with(const Target& target, common::FileOps& ops) {
  return mend_with(target, ops, [](eolmend::Options&) {});
}

// The last component of PATH: what the cycle's steps look up in the folder.
std::string base(const std::string& path) { return path.substr(path.rfind('/') + 1); }

int fail(int error) {
  errno = error;
  return -1;
}

struct FailingMode : common::FileOps {
  int set_mode(int, mode_t) override { return fail(EPERM); }
};
// The handle whose close would report a held-back write error cannot be
// made: that error is unknown, so the result is not installed.
struct FailingDuplicate : common::FileOps {
  int duplicate(int) override { return fail(EMFILE); }
};
struct FailingTimes : common::FileOps {
  int set_times(int, const timespec*) override { return fail(EIO); }
};
// Another process appends to the input while its result is finished.
struct AppendingToInput : common::FileOps {
  explicit AppendingToInput(std::string input) : input(std::move(input)) {}
  int set_times(int fd, const timespec* times) override {
    FILE* file = std::fopen(input.c_str(), "ab");
    std::fputs("late line\n", file);
    std::fclose(file);
    return ::futimens(fd, times);
  }
  std::string input;
};
// Another process puts a file of its own at the temporary name.
struct ReplacingTemp : common::FileOps {
  explicit ReplacingTemp(std::string temp) : temp(std::move(temp)) {}
  int set_mode(int fd, mode_t mode) override {
    ::unlink(temp.c_str());
    write_file(temp, "not this run's\n");
    return ::fchmod(fd, mode);
  }
  std::string temp;
};

// A failed step of the result's finish keeps the input and its message
// says which.
TEST(Steps, AFailedFinishingStepKeepsTheInput) {
  FailingMode mode;
  FailingDuplicate duplicate;
  const std::pair<common::FileOps*, std::string> cases[] = {
      {&mode, " (cannot set permissions: Operation not permitted)\r\n"},
      {&duplicate, " (write error: Too many open files)\r\n"},
  };
  for (const auto& [ops, message] : cases) {
    SCOPED_TRACE(message);
    TempDir dir;
    const Target target(dir);
    const Outcome o = mend_with(target, *ops);
    EXPECT_EQ("", o.out);
    EXPECT_EQ("SKIP " + target.input + message, o.err);
    EXPECT_EQ("a\nb\n", read_file(target.input));
    EXPECT_EQ(Names{"doc.txt"}, list_dir(dir.path()));
  }
}

TEST(Steps, AFailedTimesStepIsReportedAndTheFileConverts) {
  TempDir dir;
  const Target target(dir);
  FailingTimes ops;
  const Outcome o = mend_with(target, ops);
  EXPECT_EQ(target.input + ": date/time not preserved: Input/output error\r\n", o.err);
  EXPECT_NE("", o.out);
  EXPECT_EQ("a\r\nb\r\n", read_file(target.input));
  struct stat info {};
  ASSERT_EQ(0, stat(target.input.c_str(), &info));
  EXPECT_EQ(0644u, info.st_mode & 07777);
  EXPECT_EQ(Names{"doc.txt"}, list_dir(dir.path()));
}

TEST(Steps, AFileChangedBeforeTheRenameIsKept) {
  TempDir dir;
  const Target target(dir);
  AppendingToInput ops(target.input);
  const Outcome o = mend_with(target, ops);
  EXPECT_EQ("", o.out);
  EXPECT_EQ("SKIP " + target.input + " (changed while converting)\r\n", o.err);
  EXPECT_EQ("a\nb\nlate line\n", read_file(target.input));
  EXPECT_EQ(Names{"doc.txt"}, list_dir(dir.path()));
}

// Another process appends to the input after its checks, before it is
// read: the conversion finds nothing to change, but the file it read is
// not the file it checked.
struct AppendingBeforeTheRead : common::FileOps {
  AppendingBeforeTheRead(std::string input, std::string temp)
      : input(std::move(input)), temp(std::move(temp)) {}
  int lstat(int dir, const char* name, struct stat* info) override {
    if (name == base(temp)) {
      FILE* file = std::fopen(input.c_str(), "ab");
      std::fputs("late line\n", file);
      std::fclose(file);
    }
    return ::fstatat(dir, name, info, AT_SYMLINK_NOFOLLOW);
  }
  std::string input;
  std::string temp;
};

TEST(Steps, AFileWrittenToWhileReadIsReportedEvenWhenItNeedsNoChange) {
  TempDir dir;
  const Target target(dir);
  struct stat before {};
  ASSERT_EQ(0, ::stat(target.input.c_str(), &before));
  AppendingBeforeTheRead ops(target.input, target.temp);
  const Outcome o =
      mend_with(target, ops, [](eolmend::Options& options) { options.convert.add_cr = false; });
  EXPECT_EQ("", o.out);
  EXPECT_EQ("SKIP " + target.input + " (changed while converting)\r\n", o.err);
  EXPECT_EQ("a\nb\nlate line\n", read_file(target.input));
  struct stat after {};
  ASSERT_EQ(0, ::stat(target.input.c_str(), &after));
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(Names{"doc.txt"}, list_dir(dir.path()));
}

// The run renames only the file it wrote, and leaves another's alone.
TEST(Steps, ATemporaryNameTakenOverIsNeitherInstalledNorDeleted) {
  TempDir dir;
  const Target target(dir);
  ReplacingTemp ops(target.temp);
  const Outcome o = mend_with(target, ops);
  EXPECT_EQ("SKIP " + target.input + " (not replaced, " + target.temp +
                " was replaced by another process)\r\n",
            o.err);
  EXPECT_EQ("a\nb\n", read_file(target.input));
  EXPECT_EQ("not this run's\n", read_file(target.temp));
}

// The checks before the conversion, each made to fail: the file is left
// and no temporary file is made.
struct FailingCheck : common::FileOps {
  explicit FailingCheck(std::string input) : input(std::move(input)) {}
  int access(int dir, const char* name, int mode) override {
    return step == "access" ? fail(EACCES) : ::faccessat(dir, name, mode, 0);
  }
  int lstat(int dir, const char* name, struct stat* info) override {
    return step == "lstat" && name == base(input) ? fail(EIO)
                                                  : ::fstatat(dir, name, info, AT_SYMLINK_NOFOLLOW);
  }
  int open(int dir, const char* name, int flags, mode_t mode) override {
    const bool input_named = name == base(input);
    if (input_named && step == "access") return fail(EACCES);  // as the access test says
    return step == "open" && input_named ? fail(EMFILE) : ::openat(dir, name, flags, mode);
  }
  std::string input;
  std::string step;
};

TEST(Steps, EachCheckBeforeTheConversionCanFail) {
  TempDir dir;
  const Target target(dir);
  FailingCheck ops(target.input);
  const std::string name = target.input;
  const std::pair<std::string, std::string> cases[] = {
      {"access", "SKIP " + name + " (missing, or no access)\r\n"},
      {"lstat", name + ": Input/output error\r\nSKIP " + name + " (cannot open)\r\n"},
      {"open", name + ": Too many open files\r\nSKIP " + name + " (cannot open)\r\n"},
  };
  for (const auto& [step, err] : cases) {
    SCOPED_TRACE(step);
    ops.step = step;
    const Outcome o = mend_with(target, ops);
    EXPECT_EQ("", o.out);
    EXPECT_EQ(err, o.err);
    EXPECT_EQ("a\nb\n", read_file(target.input));
    EXPECT_EQ(Names{"doc.txt"}, list_dir(dir.path()));
  }
}

// A neighbour, a.h, converted by another run just before a.c's result is
// renamed: the shared temporary name a.+ still holds a.c's live file,
// locked, so the neighbour leaves it alone and skips its turn.
struct NeighbourBeforeRename : common::FileOps {
  explicit NeighbourBeforeRename(std::string dir) : dir(std::move(dir)) {}
  int rename(int folder, const char* from, const char* to) override {
    neighbour = blackbox::run(EOLMEND_PATH, {.args = {"-add", "a.h"}, .cwd = dir});
    return ::renameat(folder, from, folder, to);
  }
  std::string dir;
  blackbox::Result neighbour;
};

TEST(Neighbours, ALiveTemporaryFileIsNeverTakenOver) {
  TempDir dir;
  write_file(dir / "a.h", "h\n");
  const Target target(dir, "a.c");
  NeighbourBeforeRename ops(dir.path());
  const Outcome o = mend_with(target, ops);
  EXPECT_EQ("", o.err);
  EXPECT_EQ("a\r\nb\r\n", read_file(dir / "a.c"));
  EXPECT_EQ(0, ops.neighbour.status);
  EXPECT_EQ("SKIP a.+ (cannot delete)\r\n", ops.neighbour.err);
  EXPECT_EQ("h\n", read_file(dir / "a.h"));
  EXPECT_EQ((Names{"a.c", "a.h"}), list_dir(dir.path()));
}

// Locks: one held elsewhere skips the file at once; one the file system
// refuses is done without.
struct FakeLock : common::FileOps {
  explicit FakeLock(int error) : error(error) {}
  int lock(int fd) override {
    // 0: as on NFS, where flock is built on byte-range locks and an
    // exclusive lock needs a handle open for writing.
    if (error == 0) {
      const bool read_only = (::fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDONLY;
      return read_only ? fail(EBADF) : ::flock(fd, LOCK_EX | LOCK_NB);
    }
    return fail(error);
  }
  int error;
};

TEST(Locks, AHeldLockSkipsTheFileAndARefusedOneIsDoneWithout) {
  struct Case {
    const char* name;
    int error;
    bool skipped;
  };
  const Case cases[] = {
      {"held", EWOULDBLOCK, true},
      {"ENOLCK", ENOLCK, false},
      {"EOPNOTSUPP", EOPNOTSUPP, false},
      {"NFS", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const Target target(dir);
    FakeLock ops(c.error);
    // What a killed run left: without a lock to find, it is deleted.
    write_file(target.temp, "left behind\n");
    const Outcome o = mend_with(target, ops);
    EXPECT_EQ(c.skipped ? "SKIP " + target.input + " (locked by another process)\r\n" : "", o.err);
    EXPECT_EQ(c.skipped ? "a\nb\n" : "a\r\nb\r\n", read_file(target.input));
    // A file left to the lock's holder keeps its leftover too.
    const Names left = c.skipped ? Names{"doc.tx+", "doc.txt"} : Names{"doc.txt"};
    EXPECT_EQ(left, list_dir(dir.path()));
  }
}

// A leftover that another process holds locked is that process's live
// file, even where only a read-write handle can show the lock.
TEST(Locks, ALockedLeftoverIsKept) {
  TempDir dir;
  const Target target(dir);
  write_file(target.temp, "live\n");
  const int held = ::open(target.temp.c_str(), O_RDWR);
  ASSERT_EQ(0, ::flock(held, LOCK_EX));
  FakeLock ops(0);
  const Outcome o = mend_with(target, ops);
  ::close(held);
  EXPECT_EQ("SKIP " + target.temp + " (cannot delete)\r\n", o.err);
  EXPECT_EQ("a\nb\n", read_file(target.input));
  EXPECT_EQ("live\n", read_file(target.temp));
}

struct FailingOwner : common::FileOps {
  int set_owner(int, uid_t, gid_t) override { return fail(EPERM); }
};
struct FailingXattr : common::FileOps {
  int set_xattr(int, const char*, const void*, std::size_t) override { return fail(ENOTSUP); }
};

// Owner and group, ACL and extended attributes are kept, or the input is.
TEST(Steps, OwnerGroupOrAttributesThatCannotBeKeptKeepTheInput) {
  TempDir dir;
  const Target target(dir);
  if (::setxattr(target.input.c_str(), "user.origin", "x", 1, 0) != 0) {
    GTEST_SKIP() << "no user attributes here: " << std::strerror(errno);
  }
  FailingXattr xattr_ops;
  Outcome o = mend_with(target, xattr_ops);
  EXPECT_EQ(
      "SKIP " + target.input + " (cannot keep extended attributes: Operation not supported)\r\n",
      o.err);
  EXPECT_EQ("a\nb\n", read_file(target.input));
  EXPECT_EQ(Names{"doc.txt"}, list_dir(dir.path()));

  if (!blackbox::running_as_root()) GTEST_SKIP() << "needs root to give a file another owner";
  ASSERT_EQ(0, ::chown(target.input.c_str(), 1234, 5678));
  FailingOwner owner_ops;
  o = mend_with(target, owner_ops);
  EXPECT_EQ("SKIP " + target.input + " (cannot keep owner and group: Operation not permitted)\r\n",
            o.err);
  EXPECT_EQ("a\nb\n", read_file(target.input));
  EXPECT_EQ(Names{"doc.txt"}, list_dir(dir.path()));
}

// The unchanged prefix is copied by the kernel; where it cannot be, by
// reading, and a copy that fails is a failed write.
struct FakeCopy : common::FileOps {
  explicit FakeCopy(int error) : error(error) {}
  std::ptrdiff_t copy_range(int from, std::int64_t* from_at, int to, std::size_t size) override {
    ++calls;
    return error == 0 ? common::sys::copy_range(from, from_at, to, size) : fail(error);
  }
  int error;
  int calls = 0;
};

TEST(Steps, TheUnchangedPrefixIsCopiedOrTheFileIsKept) {
  const std::string prefix(100000, 'x');
  const std::string input = prefix + "\nend\n";
  const std::string converted = prefix + "\r\nend\r\n";
  struct Case {
    int error;
    std::string err;
    bool kept;
  };
  const Case cases[] = {
      {0, "", false},
      {EXDEV, "", false},
      {ENOSYS, "", false},
      {ENOSPC, "SKIP %s (write error: No space left on device)\r\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    TempDir dir;
    write_file(dir / "doc.txt", input);
    const Target target(dir);
    FakeCopy ops(c.error);
    const Outcome o =
        mend_with(target, ops, [](eolmend::Options& options) { options.convert.verbosity = 0; });
    std::string err = c.err;
    if (const std::size_t at = err.find("%s"); at != std::string::npos) {
      err.replace(at, 2, target.input);
    }
    EXPECT_EQ(err, o.err);
    EXPECT_EQ(1, ops.calls);
    EXPECT_TRUE(read_file(target.input) == (c.kept ? input : converted));
    EXPECT_EQ(Names{"doc.txt"}, list_dir(dir.path()));
  }
}

// Counts the temporary files the cycle makes (unnamed or by name).
struct CountingCreations : common::FileOps {
  int create_new(int dir, const char* name) override {
    ++creations;
    return common::FileOps::create_new(dir, name);
  }
  int creations = 0;
};

// A temporary file is made only for a file that changes, and never for
// one that stops as binary before its first difference.
TEST(Steps, ATemporaryFileOnlyForAFileThatChanges) {
  const std::string k64(70000, 'x');
  const std::pair<std::string, int> cases[] = {
      {"a\r\nb\r\n", 0},                                         // already right
      {std::string("a\r\n\x01b\n", 6), 0},                       // binary before the difference
      {"a\nb\r\n", 1},                                           // a difference
      {"a\r\n" + k64 + "\n" + k64 + std::string("\x01", 1), 1},  // binary long after it
  };
  for (const auto& [in, creations] : cases) {
    TempDir dir;
    write_file(dir / "doc.txt", in);
    const Target target(dir);
    CountingCreations ops;
    (void)mend_with(target, ops, [](eolmend::Options& options) { options.convert.verbosity = 0; });
    EXPECT_EQ(creations, ops.creations) << in.substr(0, 12);
    EXPECT_EQ(Names{"doc.txt"}, list_dir(dir.path()));
  }
}

// The folder of the name, a symbolic link, turned to another folder while
// the file is converted: every step stays in the folder the checks looked
// at, and the other folder's file of the same name is never touched.
struct TurningTheFolder : common::FileOps {
  TurningTheFolder(std::string link, std::string other)
      : link(std::move(link)), other(std::move(other)) {}
  void turn() {
    if (turned) return;
    turned = true;
    const std::string fresh = link + ".new";
    EXPECT_EQ(0, ::symlink(other.c_str(), fresh.c_str()));
    EXPECT_EQ(0, ::rename(fresh.c_str(), link.c_str()));
  }
  int lstat(int dir, const char* name, struct stat* info) override {
    const int result = ::fstatat(dir, name, info, AT_SYMLINK_NOFOLLOW);
    if (step == "lstat" && std::string(name) == "doc.txt") turn();
    return result;
  }
  int set_mode(int fd, mode_t mode) override {
    if (step == "set_mode") turn();
    return ::fchmod(fd, mode);
  }
  std::string link;
  std::string other;
  std::string step;
  bool turned = false;
};

TEST(Folders, EveryStepStaysInTheFolderTheChecksSaw) {
  for (const char* step : {"lstat", "set_mode"}) {
    SCOPED_TRACE(step);
    TempDir dir;
    ASSERT_EQ(0, ::mkdir((dir / "mine").c_str(), 0755));
    ASSERT_EQ(0, ::mkdir((dir / "theirs").c_str(), 0755));
    write_file(dir / "theirs/doc.txt", "theirs\n");
    ASSERT_EQ(0, ::symlink("mine", (dir / "link").c_str()));
    const Target target(dir, "link/doc.txt");
    TurningTheFolder ops(dir / "link", "theirs");
    ops.step = step;
    const Outcome o = mend_with(target, ops);
    EXPECT_TRUE(ops.turned);
    EXPECT_EQ("", o.err);
    EXPECT_EQ("a\r\nb\r\n", read_file(dir / "mine/doc.txt"));
    EXPECT_EQ("theirs\n", read_file(dir / "theirs/doc.txt"));
    EXPECT_EQ(Names{"doc.txt"}, list_dir(dir / "mine"));
    EXPECT_EQ(Names{"doc.txt"}, list_dir(dir / "theirs"));
  }
}

// Prints like the standard stream it stands for, and appends to a file
// when the report of a file's lines comes: as another process would while
// that report waits for a full pipe.
class AppendingReport final : public common::Report {
 public:
  explicit AppendingReport(std::string file) : file_(std::move(file)) {}
  void print(std::string_view format, std::initializer_list<common::Arg>) override {
    if (format.find("lines") == std::string_view::npos) return;
    FILE* file = std::fopen(file_.c_str(), "ab");
    std::fputs("late line\n", file);
    std::fclose(file);
  }

 private:
  std::string file_;
};

class Silent final : public common::Report {
 public:
  void print(std::string_view, std::initializer_list<common::Arg>) override {}
};

TEST(Steps, AFileWrittenToWhileItsReportWaitsIsKept) {
  TempDir dir;
  const Target target(dir);
  eolmend::Options options;
  options.convert.add_cr = true;
  options.convert.verbosity = 2;
  AppendingReport out(target.input);
  Silent err;
  const eolmend::Reports reports{out, err};
  eolmend::Workspace workspace(options.convert, reports);
  eolmend::FileMender mender(options, reports, workspace);
  EXPECT_EQ(eolmend::Skip::changed, mender.mend(target.input.c_str()).reason);
  EXPECT_EQ("a\nb\nlate line\n", read_file(target.input));
  EXPECT_EQ(Names{"doc.txt"}, list_dir(dir.path()));
}

}  // namespace
