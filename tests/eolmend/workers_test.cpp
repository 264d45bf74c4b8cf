// One worker against many: random sets of files and options, each run once
// with EOLMEND_WORKERS=1 and once with several workers, in two folders made
// alike. Standard output, standard error, both merged into one handle, the
// status and every file left (bytes, permission bits, times) must be the
// same byte for byte.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <algorithm>
#include <array>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "tests/eolmend/support.hpp"
#include "tests/support/blackbox.hpp"

namespace {

using blackbox::TempDir;
using blackbox::write_file;

// Pieces that files are made of: line ends of every kind, blank lines,
// 8-bit bytes, equal-sign escapes and binary bytes.
const std::vector<std::string> k_pieces = {
    "line\n",  "line\r\n", "\r\n",        "\n",         "a\r\r\rb\n", "tab\tx\n",
    "=3D\n",   "=\r\n",    "caf\xe9\n",   "\x93q\x94\n", "\x01",       std::string(1, '\0'),
    "long " + std::string(3000, 'x') + "\n", "\r",       "end",
};

// PREFIX, the number I and SUFFIX.
std::string numbered(const char* prefix, int i, const char* suffix = "") {
  std::string name = prefix;
  name += std::to_string(i);
  name += suffix;
  return name;
}

// Gives PATH the modification time SECONDS, and its access time a day earlier.
void set_times(const std::string& path, long seconds) {
  const std::array<timespec, 2> times = {timespec{seconds - 86400, 0}, timespec{seconds, 0}};
  ::utimensat(AT_FDCWD, path.c_str(), times.data(), 0);
}

struct FileSet {
  std::vector<std::string> args;  // options, then names
};

// Builds the same set of files in DIR for SEED, up to MOST of them with
// a few more names, and gives the arguments.
FileSet make_set(const TempDir& dir, std::uint32_t seed, std::size_t most) {
  std::mt19937 random(seed);
  const auto pick = [&random](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
  };
  ::mkdir((dir / "sub").c_str(), 0755);
  std::vector<std::string> names;
  const std::size_t count = 2 + pick(most - 1);
  for (std::size_t i = 0; i < count; ++i) {
    // Some names share a temporary name (x.c and x.h give x.+).
    std::string name = pick(4) == 0 ? "sub/f" : "f";
    name += std::to_string(pick(count));
    name += pick(2) == 0 ? ".c" : ".h";
    std::string text;
    const std::size_t pieces = pick(12);
    for (std::size_t p = 0; p < pieces; ++p) text += k_pieces[pick(k_pieces.size())];
    if (pick(20) == 0) text = std::string(300000 + pick(1000), 'y') + "\r\n" + text;
    write_file(dir / name, text);
    set_times(dir / name, 2000000 + static_cast<long>(i));
    if (pick(8) == 0) ::chmod((dir / name).c_str(), 0600);
    names.push_back(name);
  }
  // Names given twice, hard links, leftovers, and names that are skipped.
  const std::size_t extras = pick(6);
  for (std::size_t e = 0; e < extras; ++e) {
    switch (pick(6)) {
      case 0:
        names.push_back(names[pick(names.size())]);
        break;
      case 1: {
        const std::string link = numbered("link", static_cast<int>(e));
        if (::link((dir / names[pick(names.size())]).c_str(), (dir / link).c_str()) == 0) {
          names.push_back(link);
        }
        break;
      }
      case 2: {
        std::string temp = names[pick(names.size())];
        temp.back() = '+';
        write_file(dir / temp, "left over\n");
        set_times(dir / temp, 3000000);
        break;
      }
      case 3:
        names.push_back(numbered("missing", static_cast<int>(e)));
        break;
      case 4:
        names.push_back("sub");
        break;
      default:
        names.push_back("ends+");
        break;
    }
  }
  std::shuffle(names.begin(), names.end(), random);
  FileSet set;
  const char* const options[] = {"-add", "-rm",   "-sbl", "-noskip", "-q",    "-v",
                                 "-V",   "-7bit", "-equal", "-safe", "-dbg1", "-np"};
  const std::size_t option_count = pick(5);
  for (std::size_t o = 0; o < option_count; ++o) set.args.push_back(options[pick(12)]);
  if (pick(4) == 0) set.args.push_back("-i3600");
  set.args.insert(set.args.end(), names.begin(), names.end());
  return set;
}

// Every file under DIR with its bytes, permission bits and times (times
// only where the run keeps them: -np gives the time of the run).
std::string state_of(const TempDir& dir, bool with_times) {
  std::string state;
  for (const std::string& folder : {std::string(), std::string("sub/")}) {
    for (const std::string& name : blackbox::list_dir(dir / folder)) {
      const std::string path = dir / (folder + name);
      struct stat info {};
      ::lstat(path.c_str(), &info);
      state += folder;
      state += name;
      state += ' ';
      state += std::to_string(info.st_mode);
      state += ' ';
      state += std::to_string(info.st_nlink);
      if (with_times && S_ISREG(info.st_mode)) {
        state += ' ';
        state += std::to_string(info.st_mtim.tv_sec);
      }
      state += '\n';
      if (S_ISREG(info.st_mode)) {
        // A long file by its size and hash, so that a difference shows short.
        const std::string bytes = blackbox::read_file(path);
        state += bytes.size() < 4096 ? bytes
                                     : std::to_string(bytes.size()) + " bytes, hash " +
                                           std::to_string(std::hash<std::string>()(bytes));
      }
      state += '\n';
    }
  }
  return state;
}

struct Outcome {
  blackbox::Result result;
  std::string state;
};

Outcome run_set(std::uint32_t seed, const char* workers, blackbox::Run how,
                std::size_t most = 25) {
  TempDir dir;
  const FileSet set = make_set(dir, seed, most);
  bool with_times = true;
  for (const std::string& arg : set.args) with_times = with_times && arg != "-np";
  ::setenv("EOLMEND_WORKERS", workers, 1);
  Outcome outcome{eolmend_test::mend(dir, set.args, how), {}};
  ::unsetenv("EOLMEND_WORKERS");
  outcome.state = state_of(dir, with_times);
  return outcome;
}

TEST(Workers, ManyWorkersGiveTheOutputAndFilesOfOne) {
  const char* const counts[] = {"2", "3", "4", "8"};
  for (std::uint32_t seed = 1; seed <= 60; ++seed) {
    SCOPED_TRACE(numbered("seed ", static_cast<int>(seed)));
    blackbox::Run how;
    switch (seed % 4) {
      case 0:
        how.out = blackbox::Output::pipe;
        break;
      case 1:
        how.out = blackbox::Output::file;
        how.err_to_out = true;
        break;
      case 2:
        how.out = blackbox::Output::pipe;
        how.err_to_out = true;
        break;
      default:
        how.out = blackbox::Output::terminal;
        break;
    }
    const Outcome one = run_set(seed, "1", how);
    const Outcome many = run_set(seed, counts[seed % 4], how);
    EXPECT_EQ(one.result.out, many.result.out);
    EXPECT_EQ(one.result.err, many.result.err);
    EXPECT_EQ(one.result.status, many.result.status);
    EXPECT_EQ(one.state, many.state);
  }
}

// Hundreds of files, most of them small: a worker goes on to other files
// while its own wait for their turn, and most files are finished by
// whichever worker holds the turn, not by the one that converted them.
TEST(Workers, HundredsOfFilesGiveTheOutputAndFilesOfOne) {
  for (std::uint32_t seed = 101; seed <= 106; ++seed) {
    SCOPED_TRACE(numbered("seed ", static_cast<int>(seed)));
    blackbox::Run how;
    how.out = blackbox::Output::pipe;
    how.err_to_out = seed % 2 == 0;
    const Outcome one = run_set(seed, "1", how, 600);
    const Outcome many = run_set(seed, seed % 3 == 0 ? "8" : "3", how, 600);
    EXPECT_EQ(one.result.out, many.result.out);
    EXPECT_EQ(one.result.err, many.result.err);
    EXPECT_EQ(one.result.status, many.result.status);
    EXPECT_EQ(one.state, many.state);
  }
}

// Files on a small file system, where the files in flight compete for the
// space: the later, smaller files wait for their turn with their results
// made while the first is still being converted. The run gives what one at
// a time gives: all converted, or (with a first file too big for the disk)
// the first kept as it was and the rest converted.
TEST(Workers, AFullDiskGivesWhatOneAtATimeGives) {
  for (const std::size_t first_lines : {150000, 200000}) {
    SCOPED_TRACE(numbered("lines in the first file: ", static_cast<int>(first_lines)));
    std::string outputs[2];
    std::string states[2];
    for (int many = 0; many < 2; ++many) {
      TempDir dir;
      blackbox::TinyFilesystem small(dir / "small", "1m");
      if (!small.mounted()) GTEST_SKIP() << "cannot mount a tmpfs: " << small.error();
      std::vector<std::string> args = {"-add", "-V"};
      for (int i = 0; i < 4; ++i) {
        std::string text;
        for (std::size_t l = 0; l < (i == 0 ? first_lines : 25000); ++l) text += "a\n";
        const std::string name = numbered("small/f", i, ".txt");
        write_file(dir / name, text);
        args.push_back(name);
      }
      ::setenv("EOLMEND_WORKERS", many != 0 ? "4" : "1", 1);
      blackbox::Run how;
      how.err_to_out = true;
      const blackbox::Result r = eolmend_test::mend(dir, args, how);
      ::unsetenv("EOLMEND_WORKERS");
      EXPECT_EQ(0, r.status);
      outputs[many] = r.out;
      for (const std::string& name : blackbox::list_dir(dir / "small")) {
        const std::string bytes = blackbox::read_file(dir / ("small/" + name));
        states[many] += name + " " + std::to_string(bytes.size()) + " " +
                        std::to_string(std::hash<std::string>()(bytes)) + "\n";
      }
    }
    EXPECT_EQ(outputs[0], outputs[1]);
    EXPECT_EQ(states[0], states[1]);
  }
}

// SIGINT while several files are in flight: every live temporary file is
// removed, the run ends by the signal, and the files converted are those
// before some point of the list, each holding its whole result.
TEST(Workers, AnInterruptRemovesEveryLiveTemporaryFile) {
  const std::string original = [] {
    std::string text;
    for (int i = 0; i < (1 << 19); ++i) text += "line\r\n";
    return text;
  }();
  std::string result = original;
  std::erase(result, '\r');
  constexpr int k_files = 6;
  for (int trial = 0; trial < k_files; ++trial) {
    SCOPED_TRACE(numbered("trial ", trial));
    TempDir dir;
    std::vector<std::string> args = {"-rm"};
    for (int i = 0; i < k_files; ++i) {
      write_file(dir / numbered("f", i, ".txt"), original);
      args.push_back(numbered("f", i, ".txt"));
    }
    ::setenv("EOLMEND_WORKERS", "3", 1);
    blackbox::Background run(EOLMEND_PATH, args, dir.path(), dir / "out", dir / "err");
    ::unsetenv("EOLMEND_WORKERS");
    // Stopped once the temporary file of file TRIAL is seen.
    const std::string temp = dir / numbered("f", trial, ".tx+");
    while (!blackbox::exists(temp) && run.running()) sched_yield();
    if (!run.stop()) continue;  // it ended first
    run.signal(SIGINT);
    run.resume();
    const int status = run.wait();
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(SIGINT, WTERMSIG(status));
    bool converted = true;
    for (int i = 0; i < k_files; ++i) {
      const std::string text = blackbox::read_file(dir / numbered("f", i, ".txt"));
      if (text == result) {
        EXPECT_TRUE(converted) << "f" << i << " converted after one that was not";
      } else {
        EXPECT_EQ(original.size(), text.size()) << "f" << i;
        EXPECT_TRUE(text == original) << "f" << i;
        converted = false;
      }
    }
    for (const std::string& name : blackbox::list_dir(dir.path())) {
      EXPECT_NE('+', name.back()) << name;
    }
  }
}

}  // namespace
