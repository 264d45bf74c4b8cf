// One worker against many: random sets of files and options, each run once
// with EOLMEND_WORKERS=1 and once with several workers, in two folders made
// alike. Standard output, standard error, both merged into one handle, the
// status and every file left (bytes, permission bits, times) must be the
// same byte for byte.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "tests/eolmend/support.hpp"
#include "tests/reliability/support.hpp"
#include "tests/support/blackbox.hpp"
#include "tests/support/platform.hpp"

namespace {

using blackbox::TempDir;
using blackbox::write_file;

// Pieces that files are made of: line ends of every kind, blank lines,
// 8-bit bytes, equal-sign escapes and binary bytes.
const std::vector<std::string> k_pieces = {
    "line\n",
    "line\r\n",
    "\r\n",
    "\n",
    "a\r\r\rb\n",
    "tab\tx\n",
    "=3D\n",
    "=\r\n",
    "caf\xe9\n",
    "\x93q\x94\n",
    "\x01",
    std::string(1, '\0'),
    "long " + std::string(3000, 'x') + "\n",
    "\r",
    "end",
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
  const char* const options[] = {"-add", "-rm",   "-sbl",   "-noskip", "-q",    "-v",
                                 "-V",   "-7bit", "-equal", "-safe",   "-dbg1", "-np"};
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

Outcome run_set(std::uint32_t seed, const char* workers, blackbox::Run how, std::size_t most = 25) {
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
  SKIP_ON_WINDOWS("signals (a killed run: WindowsMeanings.AKilledRunLeavesNoTemporaryFile)");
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

// A text of COUNT lines, each with a binary byte, which -noskip -V reports
// on a line of its own.
std::string binary_lines(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += numbered("row ", i, " \x01\r\n");
  return text;
}

// Where MANY first departs from ONE, shown short (a long output is too
// big for a diff): empty where they are the same.
std::string first_difference(const std::string& one, const std::string& many) {
  if (one == many) return "";
  const std::size_t at = static_cast<std::size_t>(
      std::mismatch(one.begin(),
                    one.begin() + static_cast<std::ptrdiff_t>(std::min(one.size(), many.size())),
                    many.begin())
          .first -
      one.begin());
  const std::size_t from = at < 40 ? 0 : at - 40;
  return "byte " + std::to_string(at) + " of " + std::to_string(one.size()) + " and " +
         std::to_string(many.size()) + ": \"" + one.substr(from, 80) + "\" against \"" +
         many.substr(from, 80) + "\"";
}

// TEXT COUNT times over.
std::string repeated(const std::string& text, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += text;
  return out;
}

// Under an address-space limit, where allocations fail somewhere on the
// workers' way (their set-up, their threads, the key table): from there on
// the files are converted one at a time, and the run gives the output and
// files of one worker at the same limit. Small thread stacks leave the
// threads room and let the key table of many files run out instead.
TEST(Workers, RunningOutOfMemoryGivesWhatOneAtATimeGives) {
  SKIP_ON_WINDOWS("address-space and stack limits (setrlimit)");
#ifdef EOLTOOLS_SANITIZE_BUILD
  GTEST_SKIP() << "the sanitizers reserve more address space than a limit leaves";
#endif
  struct Case {
    const char* name;
    std::int64_t stack;
    int tiny_files;
    int mebibytes_above;  // the limits tried, from the lowest one worker needs
  };
  const Case cases[] = {{"default thread stacks", -1, 0, 72},
                        {"small thread stacks", 256 * 1024, 2000, 12}};
  const std::string big = reliability::crnl_text(1 << 20);
  const std::string binary = std::string("bin\r\n\0\r\n", 8) + big;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto run = [&](const char* workers, std::int64_t mebibytes) {
      TempDir dir;
      std::vector<std::string> args = {"-rm", "-V"};
      for (int i = 0; i < 3; ++i) {
        write_file(dir / numbered("big", i, ".txt"), big);
        args.push_back(numbered("big", i, ".txt"));
      }
      for (int i = 0; i < 30 + c.tiny_files; ++i) {
        write_file(dir / numbered("s", i, ".txt"), numbered("small ", i, "\r\n"));
        args.push_back(numbered("s", i, ".txt"));
      }
      write_file(dir / "data.bin", binary);
      args.push_back("data.bin");
      blackbox::Run how;
      how.address_space_limit = mebibytes << 20;
      how.stack_limit = c.stack;
      ::setenv("EOLMEND_WORKERS", workers, 1);
      Outcome outcome{eolmend_test::mend(dir, args, how), {}};
      ::unsetenv("EOLMEND_WORKERS");
      // Every file as it must be, and no temporary file left.
      bool right = blackbox::read_file(dir / "data.bin") == binary;
      for (int i = 0; i < 3; ++i) {
        right = right && blackbox::read_file(dir / numbered("big", i, ".txt")) ==
                             reliability::without_cr(big);
      }
      for (int i = 0; i < 30 + c.tiny_files; ++i) {
        right = right &&
                blackbox::read_file(dir / numbered("s", i, ".txt")) == numbered("small ", i, "\n");
      }
      for (const std::string& name : blackbox::list_dir(dir.path())) {
        right = right && name.back() != '+';
      }
      outcome.state = right ? "right" : "wrong";
      return outcome;
    };
    std::int64_t lowest = 4;
    while (lowest <= 256 && run("1", lowest).result.status != 0) ++lowest;
    if (lowest > 256) GTEST_SKIP() << "one worker does not run under 256 MiB of address space";
    for (std::int64_t mebibytes = lowest; mebibytes <= lowest + c.mebibytes_above; ++mebibytes) {
      SCOPED_TRACE(std::to_string(mebibytes) + " MiB");
      const Outcome one = run("1", mebibytes);
      const Outcome many = run("8", mebibytes);
      EXPECT_EQ(0, one.result.status);
      EXPECT_EQ("right", one.state);
      EXPECT_EQ(0, many.result.status);
      EXPECT_EQ("right", many.state);
      EXPECT_EQ("", first_difference(one.result.out, many.result.out));
      EXPECT_EQ("", first_difference(one.result.err, many.result.err));
    }
  }
}

// A file whose messages pass what a worker holds for it waits for its
// turn and then prints straight through: the output is that of one worker,
// with such a file first, between others, or two in a row. On a small
// disk the first file may fail on the space while the loud one waits
// (which then prints nothing, as it is done again one at a time), or the
// loud one may fail on the space after it has printed some of its lines,
// beside a large file converted at the same time (its lines are then not
// printed twice). The run does not hang.
TEST(Workers, AFileWithManyMessagesPrintsInItsTurn) {
  const std::string loud = binary_lines(20000);  // about 800 KB of reports
  const std::string text = reliability::crnl_text(2 << 20);
  struct Case {
    const char* name;
    std::vector<std::string> options;
    blackbox::Files files;       // converted in this order
    const char* disk = nullptr;  // the size of a tmpfs they are on
    int rounds = 1;              // runs with workers, where the order varies
  };
  const Case cases[] = {
      {"between two", {"-noskip", "-V"}, {{"a.txt", text}, {"b.bin", loud}, {"c.txt", text}}},
      {"debug lines", {"-dbg1", "-noskip"}, {{"a.txt", text}, {"b.bin", loud}, {"c.txt", "x\r\n"}}},
      {"first, then two in a row",
       {"-noskip", "-V"},
       {{"a.bin", loud}, {"b.bin", loud}, {"c.bin", loud}, {"d.txt", text}}},
      {"after a file too big for the disk",
       {"-add", "-noskip", "-V"},
       {{"a.txt", std::string(1536 << 10, '\n')}, {"b.bin", loud}, {"c.txt", "x\n"}},
       "4m"},
      // One at a time the three fit (3436 KiB at most); at once they do
      // not (3676 KiB), and b.bin, slowed by its reports, mostly runs out
      // of space once c.txt is converted.
      {"beside a file that takes the disk",
       {"-add", "-noskip", "-V"},
       {{"a.txt", "x\n"},
        {"b.bin", repeated("\x01\n", 120000)},
        {"c.txt", std::string(1 << 20, '\n')}},
       "3556k",
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto run = [&](const char* workers, bool err_to_out) {
      TempDir dir;
      std::optional<blackbox::TinyFilesystem> small;
      std::string folder;
      if (c.disk != nullptr) {
        small.emplace(dir / "small", c.disk);
        folder = "small/";
      }
      std::vector<std::string> args = c.options;
      for (const auto& [name, bytes] : c.files) {
        write_file(dir / (folder + name), bytes);
        args.push_back(folder + name);
      }
      blackbox::Run how;
      how.err_to_out = err_to_out;
      ::setenv("EOLMEND_WORKERS", workers, 1);
      Outcome outcome{eolmend_test::mend(dir, args, how), {}};
      ::unsetenv("EOLMEND_WORKERS");
      for (const auto& [name, bytes] : c.files) {
        const std::string now = blackbox::read_file(dir / (folder + name));
        outcome.state += name + " " + std::to_string(now.size()) + " " +
                         std::to_string(std::hash<std::string>()(now)) + "\n";
      }
      if (small && !small->mounted()) outcome.state = "no tmpfs";
      return outcome;
    };
    for (const bool err_to_out : {false, true}) {
      const Outcome one = run("1", err_to_out);
      if (one.state == "no tmpfs") GTEST_SKIP() << "cannot mount a tmpfs";
      for (int round = 0; round < 2 * c.rounds; ++round) {
        const char* const workers = round % 2 == 0 ? "2" : "8";
        SCOPED_TRACE(std::string(workers) + " workers" + (err_to_out ? ", 2>&1" : ""));
        const Outcome many = run(workers, err_to_out);
        EXPECT_FALSE(many.result.timed_out);
        EXPECT_EQ(0, many.result.status);
        EXPECT_EQ("", first_difference(one.result.out, many.result.out));
        EXPECT_EQ("", first_difference(one.result.err, many.result.err));
        EXPECT_EQ(one.state, many.state);
      }
    }
  }
}

// True when process PID has a descriptor open on TARGET (as /proc shows it).
bool has_open(pid_t pid, const std::string& target) {
  const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  for (const std::string& fd : blackbox::list_dir(folder)) {
    std::array<char, 4096> link{};
    const ssize_t n = ::readlink((folder + "/" + fd).c_str(), link.data(), link.size());
    if (n > 0 && target == std::string_view(link.data(), static_cast<std::size_t>(n))) return true;
  }
  return false;
}

// A replaced input is closed, and its blocks freed, once its file is done,
// not when its seat takes another file. The run is held in the next file,
// whose reports come only after the first is done, by a pipe that nobody
// reads; the replaced input must not stay open meanwhile.
TEST(Workers, AReplacedInputIsClosedWhenItsFileIsDone) {
  SKIP_ON_WINDOWS("a FIFO and /proc");
  for (const char* workers : {"1", "2", "8"}) {
    SCOPED_TRACE(std::string(workers) + " workers");
    TempDir dir;
    write_file(dir / "a.txt", reliability::crnl_text(1 << 20));
    write_file(dir / "b.bin", binary_lines(100000));  // about 4 MB of reports
    const std::string fifo = dir / "out";
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_LE(0, reader);
    ::setenv("EOLMEND_WORKERS", workers, 1);
    blackbox::Background run(EOLMEND_PATH, {"-rm", "-noskip", "-V", "a.txt", "b.bin"}, dir.path(),
                             fifo);
    ::unsetenv("EOLMEND_WORKERS");
    const int capacity = ::fcntl(reader, F_GETPIPE_SZ);
    int held = 0;
    while (run.running() && (::ioctl(reader, FIONREAD, &held) != 0 || held < capacity)) {
      sched_yield();
    }
    ASSERT_TRUE(run.running());
    // Whoever finished a.txt closes it right after passing the turn on.
    const std::string replaced = dir / "a.txt (deleted)";
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration<double>(10 * blackbox::time_scale());
    while (has_open(run.pid(), replaced) && std::chrono::steady_clock::now() < deadline) {
      sched_yield();
    }
    EXPECT_FALSE(has_open(run.pid(), replaced));
    ::fcntl(reader, F_SETFL, 0);
    std::array<char, 65536> piece;
    while (::read(reader, piece.data(), piece.size()) > 0) {
    }
    ::close(reader);
    const int status = run.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
}

}  // namespace
