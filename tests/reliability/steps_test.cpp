// The replacement cycle of eolmend with one of its file-system steps made
// to fail or raced by another process: the input is replaced only by a
// whole, correctly permissioned result of this run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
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

// Runs the cycle on DIR/doc.txt holding "a\nb\n" (-add), with OPS, and
// catches what it prints on the standard streams.
Outcome mend_with(const TempDir& dir, const common::FileOps& ops) {
  g_input = dir / "doc.txt";
  g_temp = dir / "doc.tx+";
  write_file(g_input, "a\nb\n");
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

}  // namespace
