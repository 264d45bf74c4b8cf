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

TEST(Concurrency, TwoRunsOnOneFileTakeTurns) {
  Pairs pairs;
  EXPECT_EQ(0, pairs.bad_reads_while_running());
  for (std::size_t i = 0; i < pairs.runs.size(); ++i) {
    EXPECT_EQ(0, pairs.runs[i]->wait()) << i;
    // The second of a pair waits for the first and converts its result.
    EXPECT_EQ("", read_file(pairs.dir / ("err" + std::to_string(i)))) << i;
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
