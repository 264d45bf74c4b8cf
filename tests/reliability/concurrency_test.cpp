// Two eolmend runs on one file at once, fifty such pairs side by side, with
// and without one of each pair killed: at every moment each name holds the
// whole original or the whole result, and no run installs a file that
// another run was still writing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/reliability/support.hpp"
#include "tests/support/blackbox.hpp"
#include "tests/support/platform.hpp"

namespace {

using blackbox::Background;
using blackbox::list_dir;
using blackbox::read_file;
using blackbox::TempDir;
using blackbox::write_file;
using reliability::crnl_text;
using reliability::without_cr;

constexpr int k_pairs = 50;
constexpr std::size_t k_size = 2u << 20;

std::string name_of(int pair) { return "file" + std::to_string(pair) + ".txt"; }

struct Pairs {
  TempDir dir;
  std::string original = crnl_text(k_size);
  std::string result = without_cr(original);
  std::vector<std::unique_ptr<Background>> runs;  // runs[2 * pair] and runs[2 * pair + 1]

  Pairs() {
    for (int pair = 0; pair < k_pairs; ++pair) write_file(dir / name_of(pair), original);
    for (int pair = 0; pair < k_pairs; ++pair) {
      for (int side = 0; side < 2; ++side) {
        const std::string tag = std::to_string(2 * pair + side);
        runs.push_back(std::make_unique<Background>(EOLMEND_PATH,
                                                    std::vector<std::string>{"-rm", name_of(pair)},
                                                    dir.path(), "", dir / ("err" + tag)));
      }
    }
  }

  bool any_running() {
    bool running = false;
    for (auto& run : runs) running = run->running() || running;
    return running;
  }

  // Reads every file once; counts the reads that found the name missing or
  // holding anything but the original or the result.
  int bad_reads() {
    int bad = 0;
    for (int pair = 0; pair < k_pairs; ++pair) {
      try {
        const std::string now = read_file(dir / name_of(pair));
        if (now != original && now != result) ++bad;
      } catch (const std::runtime_error&) {
        ++bad;
      }
    }
    return bad;
  }

  int bad_reads_while_running() {
    int bad = 0;
    while (any_running()) bad += bad_reads();
    return bad;
  }
};

TEST(Concurrency, TwoRunsOnOneFileNeverWait) {
  Pairs pairs;
  EXPECT_EQ(0, pairs.bad_reads_while_running());
  for (std::size_t i = 0; i < pairs.runs.size(); ++i) {
    EXPECT_EQ(0, pairs.runs[i]->wait()) << i;
    // The second of a pair either comes after the first and converts its
    // result, or finds the first's lock and leaves the file to it.
    const std::string err = read_file(pairs.dir / ("err" + std::to_string(i)));
    const std::string locked =
        "SKIP " + name_of(static_cast<int>(i / 2)) + " (locked by another process)\r\n";
    // On Windows a file open here cannot be renamed over, so the first lets
    // go of the input just before its rename; a second that opens it in that
    // moment finds the first's live result at the temporary name instead,
    // and leaves the file to it as well.
    const std::string result_live =
        "SKIP file" + std::to_string(i / 2) + ".tx+ (cannot delete)\r\n";
    EXPECT_TRUE(err.empty() || err == locked || (test_platform::k_windows && err == result_live))
        << i << ": " << err;
  }
  for (int pair = 0; pair < k_pairs; ++pair) {
    EXPECT_TRUE(read_file(pairs.dir / name_of(pair)) == pairs.result) << pair;
    EXPECT_FALSE(blackbox::exists(pairs.dir / ("file" + std::to_string(pair) + ".tx+"))) << pair;
  }
}

TEST(Concurrency, OneOfEachPairKilledLosesNothing) {
  Pairs pairs;
  std::mt19937 random(7);
  for (int pair = 0; pair < k_pairs; ++pair) {
    // A pass over the files between two kills spreads the kills over the runs.
    EXPECT_EQ(0, pairs.bad_reads());
    pairs.runs[static_cast<std::size_t>(2 * pair + static_cast<int>(random() % 2))]->signal(
        SIGKILL);
  }
  EXPECT_EQ(0, pairs.bad_reads_while_running());
  for (auto& run : pairs.runs) {
    const int status = run->wait();
    EXPECT_TRUE((WIFEXITED(status) && WEXITSTATUS(status) == 0) ||
                (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL));
  }
  for (int pair = 0; pair < k_pairs; ++pair) {
    const std::string now = read_file(pairs.dir / name_of(pair));
    EXPECT_TRUE(now == pairs.original || now == pairs.result) << pair;
  }
  // A later run over all of them copes with whatever the killed runs left.
  std::vector<std::string> args = {"-rm"};
  for (int pair = 0; pair < k_pairs; ++pair) args.push_back(name_of(pair));
  Background later(EOLMEND_PATH, args, pairs.dir.path());
  EXPECT_EQ(0, later.wait());
  for (int pair = 0; pair < k_pairs; ++pair) {
    EXPECT_TRUE(read_file(pairs.dir / name_of(pair)) == pairs.result) << pair;
  }
  for (const std::string& name : list_dir(pairs.dir.path())) {
    EXPECT_FALSE(name.ends_with('+')) << name;
  }
}

}  // namespace

namespace {

// a.c, a.h, a.s and a.y share the temporary name a.+. Four loops, one per
// file, convert their file back and forth while every file is read over
// and over: each must always hold its own text in one form or the other.
// A run that finds the neighbour's live temporary file skips its turn.
class Neighbours {
 public:
  // -rm then -add, per loop; fewer where every run is a start of Wine.
  static constexpr int k_rounds = test_platform::k_windows ? 30 : 150;

  explicit Neighbours(const std::string& dir) : dir_(dir) {
    for (const std::string& name : k_names) {
      std::string text;
      while (text.size() < 64 * 1024) text += "this line belongs to " + name + "\r\n";
      crnl_.push_back(text);
      nl_.push_back(without_cr(text));
      write_file(dir_ + "/" + name, text);
    }
  }

  // Runs the four loops to their end: the count of reads and of files
  // afterwards that held anything but their own text.
  int bad_while_looping() {
    std::vector<std::unique_ptr<Background>> loops;
    const std::string script = "i=0; while [ $i -lt " + std::to_string(k_rounds) +
                               " ]; do $EOLTOOLS_TEST_EMULATOR \"$0\" -rm \"$1\";"
                               " $EOLTOOLS_TEST_EMULATOR \"$0\" -add \"$1\"; i=$((i+1)); done";
    for (const std::string& name : k_names) {
      loops.push_back(std::make_unique<Background>(
          "/bin/sh", std::vector<std::string>{"-c", script, EOLMEND_PATH, name}, dir_, "",
          dir_ + "/err." + name));
    }
    int bad = 0;
    for (bool running = true; running;) {
      running = false;
      for (auto& loop : loops) running = loop->running() || running;
      bad += bad_files();
    }
    for (auto& loop : loops) EXPECT_EQ(0, loop->wait());
    return bad + bad_files();
  }

  // What the loops said: every line a skip for the shared name.
  std::string unexpected_messages() const {
    std::string unexpected;
    for (const std::string& name : k_names) {
      const std::string err = read_file(dir_ + "/err." + name);
      for (std::size_t at = 0; at < err.size();) {
        const std::size_t end = err.find('\n', at);
        const std::string line = err.substr(at, end - at + 1);
        if (line != "SKIP a.+ (cannot delete)\r\n" &&
            line != "SKIP " + name + " (locked by another process)\r\n") {
          unexpected += line;
        }
        at = end == std::string::npos ? err.size() : end + 1;
      }
    }
    return unexpected;
  }

 private:
  const std::vector<std::string> k_names = {"a.c", "a.h", "a.s", "a.y"};

  int bad_files() {
    int bad = 0;
    for (std::size_t i = 0; i < k_names.size(); ++i) {
      try {
        const std::string now = read_file(dir_ + "/" + k_names[i]);
        if (now != crnl_[i] && now != nl_[i]) ++bad;
      } catch (const std::runtime_error&) {
        ++bad;
      }
    }
    return bad;
  }

  std::string dir_;
  std::vector<std::string> crnl_;
  std::vector<std::string> nl_;
};

TEST(Neighbours, FilesSharingATemporaryNameKeepTheirOwnTextOnTmpfs) {
  const reliability::Scratch scratch("64m");
  Neighbours neighbours(scratch.path());
  EXPECT_EQ(0, neighbours.bad_while_looping());
  EXPECT_EQ("", neighbours.unexpected_messages());
}

TEST(Neighbours, FilesSharingATemporaryNameKeepTheirOwnTextOnExt4) {
  const reliability::Ext4Image image;
  if (!image.mounted()) GTEST_SKIP() << "no ext4 image: " << image.error();
  Neighbours neighbours(image.path());
  EXPECT_EQ(0, neighbours.bad_while_looping());
  EXPECT_EQ("", neighbours.unexpected_messages());
}

}  // namespace
