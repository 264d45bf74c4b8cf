// eolmend interrupted by signals, and a file that another process changes
// while it is converted: the name always holds the whole original or the
// whole result, and no temporary file is left.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <random>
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
using reliability::stop_while_writing;
using reliability::without_cr;
using Names = std::vector<std::string>;

#ifdef EOLTOOLS_SANITIZE_BUILD
constexpr std::size_t k_big = 8u << 20;
constexpr std::size_t k_kill_size = 16u << 20;
constexpr int k_kill_trials = 20;
#else
constexpr std::size_t k_big = 32u << 20;
constexpr std::size_t k_kill_size = 200u << 20;
constexpr int k_kill_trials = 100;
#endif
constexpr int k_attempts = 20;

const std::string& big_text() {
  static const std::string text = crnl_text(k_big);
  return text;
}

// Starts `eolmend -rm big.txt` in DIR and stops it while it writes the
// temporary file. Gives nothing (a null pointer) when every attempt ran to
// the end first.
std::unique_ptr<Background> stopped_run(const TempDir& dir) {
  const off_t full = static_cast<off_t>(without_cr(big_text()).size());
  for (int attempt = 0; attempt < k_attempts; ++attempt) {
    write_file(dir / "big.txt", big_text());
    auto run =
        std::make_unique<Background>(EOLMEND_PATH, std::vector<std::string>{"-rm", "big.txt"},
                                     dir.path(), dir / "out", dir / "err");
    if (stop_while_writing(*run, dir / "big.tx+", full)) return run;
    run->resume();
    run->wait();
  }
  return nullptr;
}

TEST(Interruption, EachSignalRemovesTheTemporaryFileAndEndsByThatSignal) {
  for (int number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2, SIGVTALRM,
                     SIGPROF}) {
    SCOPED_TRACE(strsignal(number));
    TempDir dir;
    std::unique_ptr<Background> run = stopped_run(dir);
    ASSERT_NE(nullptr, run) << "never caught the conversion under way";
    run->signal(number);
    run->resume();
    const int status = run->wait();
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(number, WTERMSIG(status));
    EXPECT_EQ(big_text(), read_file(dir / "big.txt"));
    EXPECT_EQ((Names{"big.txt", "err", "out"}), list_dir(dir.path()));
  }
}

TEST(Interruption, AnIgnoredSignalStaysIgnored) {
  TempDir dir;
  write_file(dir / "doc.txt", "a\r\n");
  blackbox::Run how;
  how.cwd = dir.path();
  how.args = {"-c", "trap '' INT; kill -INT $$; exec $EOLTOOLS_TEST_EMULATOR \"$0\" -rm doc.txt", EOLMEND_PATH};
  const blackbox::Result r = blackbox::run("/bin/sh", how);
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("a\n", read_file(dir / "doc.txt"));
}

// Appending to the file or cutting it short while it is converted: the
// result would lose or invent lines, so the file is kept as the other
// process left it.
TEST(Changes, AFileChangedDuringItsConversionIsKept) {
  const std::string added = "a line added meanwhile\r\n";
  const std::string& text = big_text();
  struct Case {
    const char* name;
    std::string after;  // what the other process leaves in the file
  };
  for (const Case& c : {Case{"appended", text + added}, Case{"truncated", text.substr(0, 4096)},
                        Case{"emptied", ""}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::unique_ptr<Background> run = stopped_run(dir);
    ASSERT_NE(nullptr, run) << "never caught the conversion under way";
    if (c.after.size() > text.size()) {
      FILE* file = fopen((dir / "big.txt").c_str(), "ab");
      ASSERT_NE(nullptr, file);
      fputs(added.c_str(), file);
      fclose(file);
    } else {
      ASSERT_EQ(0, truncate((dir / "big.txt").c_str(), static_cast<off_t>(c.after.size())));
    }
    run->resume();
    const int status = run->wait();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
    EXPECT_EQ("SKIP big.txt (changed while converting)\r\n", read_file(dir / "err"));
    EXPECT_TRUE(read_file(dir / "big.txt") == c.after);
    EXPECT_EQ((Names{"big.txt", "err", "out"}), list_dir(dir.path()));
  }
}

// SIGKILL cannot be caught: at any moment the name must still hold the
// whole original or the whole result, and the next run copes with what the
// killed one left.
TEST(Interruption, KilledAtRandomMomentsTheNameHoldsOriginalOrResult) {
  const reliability::Scratch dir("1g");
  const std::string original = crnl_text(k_kill_size);
  const std::string result = without_cr(original);
  write_file(dir / "big.txt", original);

  // One whole run sets the span over which the kills are spread.
  timespec start{};
  timespec end{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  Background whole(EOLMEND_PATH, {"-rm", "big.txt"}, dir.path());
  ASSERT_EQ(0, whole.wait());
  clock_gettime(CLOCK_MONOTONIC, &end);
  ASSERT_TRUE(reliability::holds(dir / "big.txt", result));
  const long span_us =
      (end.tv_sec - start.tv_sec) * 1000000L + (end.tv_nsec - start.tv_nsec) / 1000;

  std::mt19937 random(20261222);
  std::uniform_int_distribution<long> moment(0, span_us + span_us / 5);
  int originals = 0;
  int results = 0;
  write_file(dir / "big.txt", original);
  for (int trial = 0; trial < k_kill_trials; ++trial) {
    Background run(EOLMEND_PATH, {"-rm", "big.txt"}, dir.path());
    usleep(static_cast<useconds_t>(moment(random)));  // the moment of the kill, not a wait for it
    run.signal(SIGKILL);
    run.wait();
    if (reliability::holds(dir / "big.txt", original)) {
      ++originals;
    } else {
      ASSERT_TRUE(reliability::holds(dir / "big.txt", result))
          << "trial " << trial << ": " << reliability::size_of(dir / "big.txt") << " bytes";
      ++results;
      write_file(dir / "big.txt", original);
    }
  }
  RecordProperty("originals", originals);
  RecordProperty("results", results);

  Background last(EOLMEND_PATH, {"-rm", "big.txt"}, dir.path());
  ASSERT_EQ(0, last.wait());
  EXPECT_TRUE(reliability::holds(dir / "big.txt", result));
  EXPECT_EQ(Names{"big.txt"}, list_dir(dir.path()));
}

// Files of TEXT named f0000.txt and on in DIR.
void write_many(const std::string& dir, int count, const std::string& text) {
  for (int i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/f%04d.txt", i);
    write_file(dir + name, text);
  }
}

// What is left in DIR of the files write_many() made: each must hold
// ORIGINAL or RESULT, and nothing else may be there (but the names in
// BESIDE); gives the count of results.
int check_many(const std::string& dir, int count, const std::string& original,
               const std::string& result, const Names& beside = {}) {
  int results = 0;
  Names expected = beside;
  for (int i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "f%04d.txt", i);
    expected.emplace_back(name);
    const std::string now = read_file(dir + "/" + name);
    EXPECT_TRUE(now == original || now == result) << name;
    results += now == result ? 1 : 0;
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(expected, list_dir(dir));
  return results;
}

// Standard output a pipe that nobody reads: the write of the reports ends
// the run by SIGPIPE while files are in flight, and none of them is left
// under its temporary name, with one worker or several.
TEST(Interruption, AClosedPipeEndsTheRunWithNoTemporaryFileLeft) {
  constexpr int k_files = 5000;  // their reports fill more than one write
  for (const char* workers : {"1", "8"}) {
    SCOPED_TRACE(workers);
    TempDir dir;
    write_many(dir.path(), k_files, "a\r\n");
    int ends[2];
    ASSERT_EQ(0, ::pipe(ends));
    ::close(ends[0]);
    blackbox::Run how;
    how.cwd = dir.path();
    how.out = blackbox::Output::handle;
    how.stdout_handle = ends[1];
    how.args = {"-c",
                std::string("EOLMEND_WORKERS=") + workers +
                    " exec $EOLTOOLS_TEST_EMULATOR \"$0\" -rm -V f*.txt",
                EOLMEND_PATH};
    const blackbox::Result r = blackbox::run("/bin/sh", how);
    ::close(ends[1]);
    EXPECT_EQ(SIGPIPE, r.signal);
    const int results = check_many(dir.path(), k_files, "a\r\n", "a\n");
    EXPECT_LT(results, k_files);
  }
}

// SIGTERM at random moments while several workers install their results:
// once the signal is caught, nothing more is said about any file (such as
// a temporary file "replaced by another process", which the handler had
// just removed), and no file is left half done.
TEST(Interruption, NothingIsSaidAboutAFileOnceASignalIsCaught) {
#ifdef EOLTOOLS_SANITIZE_BUILD
  constexpr int k_trials = 10;
#else
  constexpr int k_trials = 40;
#endif
  constexpr int k_files = 48;
  const std::string original = crnl_text(256 * 1024);
  const std::string result = without_cr(original);
  const reliability::Scratch dir("256m");
  const std::string files = dir.path() + "/files";
  ASSERT_EQ(0, ::mkdir(files.c_str(), 0755));
  const std::vector<std::string> args = {
      "-c", "cd files && EOLMEND_WORKERS=8 exec $EOLTOOLS_TEST_EMULATOR \"$0\" -rm -V f*.txt",
      EOLMEND_PATH};

  // One whole run sets the span over which the signals are spread.
  write_many(files, k_files, original);
  timespec start{};
  timespec end{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  Background whole("/bin/sh", args, dir.path());
  ASSERT_EQ(0, whole.wait());
  clock_gettime(CLOCK_MONOTONIC, &end);
  const long span_us =
      (end.tv_sec - start.tv_sec) * 1000000L + (end.tv_nsec - start.tv_nsec) / 1000;

  std::mt19937 random(20270101);
  std::uniform_int_distribution<long> moment(0, span_us);
  for (int trial = 0; trial < k_trials; ++trial) {
    SCOPED_TRACE(trial);
    write_many(files, k_files, original);
    Background run("/bin/sh", args, dir.path(), dir / "out", dir / "err");
    usleep(static_cast<useconds_t>(moment(random)));  // the moment of the signal, not a wait for it
    run.signal(SIGTERM);
    const int status = run.wait();
    EXPECT_TRUE(WIFEXITED(status) || WTERMSIG(status) == SIGTERM);
    // A signal before the run has opened it leaves no file at all.
    const std::string err = blackbox::exists(dir / "err") ? read_file(dir / "err") : "";
    ::unlink((dir / "err").c_str());
    EXPECT_EQ(std::string::npos, err.find("replaced by another process")) << err;
    EXPECT_EQ(std::string::npos, err.find("converted copy")) << err;
    check_many(files, k_files, original, result);
  }
}

}  // namespace
