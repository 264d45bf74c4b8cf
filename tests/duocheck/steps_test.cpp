// duocheck's file-system steps taken one by one, as the program takes them
// (open both files, compare, move), with the files changed in between:
// what happens to a file after its comparison is decided here, not by the
// timing of another process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>

#include "duocheck/compare.hpp"
#include "duocheck/inputs.hpp"
#include "tests/support/blackbox.hpp"
#include "tests/support/fakes.hpp"
#include "tests/support/listed_lines.hpp"

namespace {

using blackbox::Files;
using blackbox::files_in;
using duocheck::MoveResult;

// Writes BYTES over the start of the file NAME, which keeps its inode and
// its other bytes.
void overwrite(const std::string& name, const std::string& bytes, int flags = 0) {
  const int fd = ::open(name.c_str(), O_WRONLY | flags);
  ASSERT_GE(fd, 0) << name;
  EXPECT_EQ(static_cast<ssize_t>(bytes.size()), ::write(fd, bytes.data(), bytes.size())) << name;
  ::close(fd);
}

TEST(Unchanged, SizeAndBothTimesToTheNanosecond) {
  struct stat opened {};
  opened.st_size = 1000;
  opened.st_mtim = {1000000000, 5};
  opened.st_ctim = {1000000000, 7};
  opened.st_atim = {1000000000, 9};
  struct Case {
    const char* name;
    std::function<void(struct stat&)> change;
    bool unchanged;
  } cases[] = {
      {"nothing", [](struct stat&) {}, true},
      {"access time (reading)", [](struct stat& s) { s.st_atim.tv_sec += 10; }, true},
      {"size", [](struct stat& s) { ++s.st_size; }, false},
      {"modification seconds", [](struct stat& s) { ++s.st_mtim.tv_sec; }, false},
      {"modification nanoseconds", [](struct stat& s) { ++s.st_mtim.tv_nsec; }, false},
      // A rewrite whose modification time was set back still moves this.
      {"change seconds", [](struct stat& s) { ++s.st_ctim.tv_sec; }, false},
      {"change nanoseconds", [](struct stat& s) { ++s.st_ctim.tv_nsec; }, false},
  };
  for (const Case& c : cases) {
    struct stat now = opened;
    c.change(now);
    EXPECT_EQ(c.unchanged, duocheck::unchanged(opened, now)) << c.name;
  }
}

// FILE1 or FILE2 changed after the comparison found a match and before the
// move: the move is refused and both files stay as they are. The files'
// modification time is set far back before the opens, so a write since
// shows in it whatever the clock's granularity.
TEST(Move, RefusedForAFileChangedSinceItWasOpened) {
  const std::string bytes(1000, 'x');
  struct Case {
    const char* name;
    std::function<void(const blackbox::TempDir&)> change;
    const char* changed;  // the name refused; nullptr: moved
    Files after;
  } cases[] = {
      {"nothing changed", [](const blackbox::TempDir&) {}, nullptr, {{"b", bytes}}},
      {"FILE1 rewritten in place",
       [](const blackbox::TempDir& dir) { overwrite(dir / "a", std::string(1000, 'y')); },
       "a",
       {{"a", std::string(1000, 'y')}, {"b", bytes}}},
      {"FILE1 rewritten with the bytes it had",
       [&](const blackbox::TempDir& dir) { overwrite(dir / "a", bytes); },
       "a",
       {{"a", bytes}, {"b", bytes}}},
      {"FILE1 appended to",
       [](const blackbox::TempDir& dir) { overwrite(dir / "a", "more", O_APPEND); },
       "a",
       {{"a", bytes + "more"}, {"b", bytes}}},
      {"FILE1 cut short",
       [](const blackbox::TempDir& dir) { ASSERT_EQ(0, truncate((dir / "a").c_str(), 10)); },
       "a",
       {{"a", bytes.substr(0, 10)}, {"b", bytes}}},
      {"FILE2 rewritten in place",
       [](const blackbox::TempDir& dir) { overwrite(dir / "b", "new"); },
       "b",
       {{"a", bytes}, {"b", "new" + bytes.substr(3)}}},
  };
  for (const Case& c : cases) {
    blackbox::TempDir dir;
    blackbox::write_files(dir, {{"a", bytes}, {"b", bytes}});
    const timespec long_ago[2] = {{1000000000, 0}, {1000000000, 0}};
    for (const char* name : {"a", "b"}) {
      ASSERT_EQ(0, utimensat(AT_FDCWD, (dir / name).c_str(), long_ago, 0)) << c.name;
    }
    const std::string a = dir / "a";
    const std::string b = dir / "b";
    std::optional<duocheck::Input> in1 = duocheck::open_input(a.c_str());
    std::optional<duocheck::Input> in2 = duocheck::open_input(b.c_str());
    ASSERT_TRUE(in1 && in2) << c.name;
    duocheck::Inputs inputs{std::move(*in1), std::move(*in2)};

    fakes::RecordingReport out;
    const duocheck::Comparison comparison = fakes::compare_printed(
        inputs.file1.stream, inputs.file2.stream, {"a", "b", false, 0, false}, out);
    ASSERT_TRUE(duocheck::move_due(comparison, true)) << c.name;
    c.change(dir);
    const MoveResult moved = duocheck::move_onto(a.c_str(), b.c_str(), inputs);

    if (c.changed == nullptr) {
      EXPECT_EQ(MoveResult::Status::moved, moved.status) << c.name;
    } else {
      EXPECT_EQ(MoveResult::Status::changed, moved.status) << c.name;
      EXPECT_EQ(dir / c.changed, moved.name == nullptr ? "" : moved.name) << c.name;
    }
    EXPECT_EQ("", out.text) << c.name;
    EXPECT_TRUE(c.after == files_in(dir)) << c.name;
  }
}

}  // namespace
