// The writer thread changes nothing that can be seen: each program built
// never to start one, always to start one, and as shipped, runs the same
// random jobs, and every byte of standard output, standard error, both on
// one handle, the status and the files left behind must agree. Full disks
// and size limits included, where the thread's writes lag behind the work.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tests/support/blackbox.hpp"

namespace {

// A case's label; built by appending, as g++ 12 warns falsely (-Wrestrict) on
// "literal" + std::string at -O3 on some targets.
std::string labelled(const char* what, long long number) {
  std::string label = what;
  label += std::to_string(number);
  return label;
}

using blackbox::Files;
using blackbox::Output;
using blackbox::TempDir;

struct Build {
  const char* name;
  const char* path;
};

// What one run left behind, everything a user could look at.
struct Seen {
  blackbox::Result split;
  blackbox::Result merged;
  Files files;
};

// Bytes that exercise the engines: text lines with both line ends, runs of
// CR and of spaces, 8-bit and control bytes, escapes; big enough at times
// that the shipped build starts its thread too. Some texts hold binary
// bytes and 8-bit values new to the file all the way through, so that
// messages fall between the writes.
std::string random_bytes(std::mt19937& rng, bool text) {
  static const std::size_t k_sizes[] = {0, 1, 700, 20000, 70000, 300000, 1200000};
  const std::size_t size = k_sizes[rng() % std::size(k_sizes)] + rng() % 5000;
  static const std::string k_text = "abc de=9\r\n\n\r\r  \t\x85\xe9=3D=\n";
  std::string bytes;
  bytes.reserve(size);
  const bool messages = rng() % 3 == 0;
  for (std::size_t i = 0; i < size; ++i) {
    const std::uint32_t r = rng();
    if (!text) {
      bytes.push_back(static_cast<char>(r));
    } else if (messages && r % 4000 == 0) {
      bytes.push_back('\x01');
    } else if (messages && r % 4000 == 1) {
      bytes.push_back(static_cast<char>(0xA0 + i * 90 / size));
    } else {
      bytes.push_back(k_text[(r >> 8) % k_text.size()]);
    }
  }
  return bytes;
}

template <typename Pick>
std::vector<std::string> some_of(std::mt19937& rng, const std::vector<Pick>& words) {
  std::vector<std::string> out;
  for (const auto& word : words) {
    if (rng() % 3 == 0) out.insert(out.end(), word.begin(), word.end());
  }
  return out;
}

// Runs BUILD in a fresh copy of FILES, once with the two outputs apart and
// once with both on one handle; with STDIN, on a regular file holding it.
Seen run_in(const Build& build, const Files& files, const std::vector<std::string>& args,
            Output out, std::int64_t limit, const std::string& tiny_size,
            const std::string* standard_input = nullptr) {
  Seen seen;
  for (bool merged : {false, true}) {
    TempDir dir;
    std::string cwd = dir.path();
    std::unique_ptr<blackbox::TinyFilesystem> tiny;
    if (!tiny_size.empty()) {
      tiny = std::make_unique<blackbox::TinyFilesystem>(dir / "fs", tiny_size);
      if (!tiny->mounted()) return seen;
      cwd = dir / "fs";
    }
    for (const auto& [name, bytes] : files) blackbox::write_file(cwd + "/" + name, bytes);
    blackbox::Run how;
    how.args = args;
    how.cwd = cwd;
    how.out = out;
    how.err_to_out = merged;
    how.file_size_limit = limit;
    if (standard_input != nullptr) {
      how.input = blackbox::Input::file;
      how.stdin_data = *standard_input;
    }
    (merged ? seen.merged : seen.split) = blackbox::run(build.path, how);
    if (!merged) {
      for (const std::string& name : blackbox::list_dir(cwd)) {
        seen.files.emplace_back(name, blackbox::read_file(cwd + "/" + name));
      }
    }
  }
  return seen;
}

void expect_same(const Seen& reference, const Seen& other, const std::string& what) {
  EXPECT_EQ(reference.split.status, other.split.status) << what;
  EXPECT_EQ(reference.split.signal, other.split.signal) << what;
  EXPECT_EQ(reference.split.out, other.split.out) << what;
  EXPECT_EQ(reference.split.err, other.split.err) << what;
  EXPECT_EQ(reference.merged.out, other.merged.out) << what;
  EXPECT_EQ(reference.merged.status, other.merged.status) << what;
  ASSERT_EQ(reference.files.size(), other.files.size()) << what;
  for (std::size_t i = 0; i < reference.files.size(); ++i) {
    EXPECT_EQ(reference.files[i].first, other.files[i].first) << what;
    EXPECT_TRUE(reference.files[i].second == other.files[i].second)
        << what << ": " << reference.files[i].first << " differs";
  }
}

// One job on the three builds of a program. Gives 1 when it ended in a
// failed write, so that a test can tell that its faults were met.
int compare_builds(const Build (&builds)[3], const Files& files,
                   const std::vector<std::string>& args, Output out, std::int64_t limit,
                   const std::string& tiny_size, const std::string& what,
                   const std::string* standard_input = nullptr) {
  const Seen reference = run_in(builds[0], files, args, out, limit, tiny_size, standard_input);
  int failed = 0;
  for (const char* failure : {"No space left", "File too large"}) {
    if (reference.split.err.find(failure) != std::string::npos) failed = 1;
  }
  for (std::size_t i = 1; i < 3; ++i) {
    std::string on = what;
    on.append(" on ").append(builds[i].name);
    expect_same(reference, run_in(builds[i], files, args, out, limit, tiny_size, standard_input),
                on);
  }
  return failed;
}

// A size limit or a full disk in a quarter of the jobs, where one can be
// had; the disk holds FILES and a random part of what is written, which is
// up to GROWTH_PERCENT of the input.
void pick_fault(std::mt19937& rng, const Files& files, std::size_t growth_percent,
                std::int64_t& limit, std::string& tiny_size) {
  limit = -1;
  tiny_size.clear();
  std::size_t input = 0;
  for (const auto& file : files) input += file.second.size();
  const std::size_t output = input * growth_percent / 100 + 4096;
  const std::uint32_t r = rng() % 4;
  if (r == 0) limit = static_cast<std::int64_t>(4096 + rng() % output);
  if (r == 1 && blackbox::running_as_root()) {
    std::size_t kib = 16;
    for (const auto& file : files) kib += file.second.size() / 1024 + 8;
    tiny_size = std::to_string(kib + rng() % (output / 1024 + 1)) + "k";
  }
}

const Build k_eolmend[3] = {{"direct", EOLMEND_DIRECT_PATH},
                            {"threaded", EOLMEND_THREADED_PATH},
                            {"shipped", EOLMEND_PATH}};
const Build k_escshow[3] = {{"direct", ESCSHOW_DIRECT_PATH},
                            {"threaded", ESCSHOW_THREADED_PATH},
                            {"shipped", ESCSHOW_PATH}};
const Build k_escundo[3] = {{"direct", ESCUNDO_DIRECT_PATH},
                            {"threaded", ESCUNDO_THREADED_PATH},
                            {"shipped", ESCUNDO_PATH}};

TEST(WriterThread, EolmendRunsAsWithout) {
  int failed = 0;
  const std::vector<std::vector<std::string>> options = {
      {"-rm"},    {"-add"}, {"-sbl"}, {"-noskip"}, {"-7bit"},
      {"-equal"}, {"-q"},   {"-v"},   {"-V"},      {"-dbg1"}};
  for (std::uint32_t seed = 1; seed <= 40; ++seed) {
    std::mt19937 rng(seed);
    Files files;
    std::vector<std::string> args = some_of(rng, options);
    const std::size_t count = 1 + rng() % 4;
    for (std::size_t i = 0; i < count; ++i) {
      std::string name = "f0.txt";
      name[1] = static_cast<char>('0' + i);
      files.emplace_back(name, random_bytes(rng, true));
      args.push_back(name);
    }
    // The diagnostic lines of a large file are many; keep them to small ones.
    if (std::find(args.begin(), args.end(), "-dbg1") != args.end()) {
      for (auto& file : files) file.second.resize(std::min<std::size_t>(file.second.size(), 30000));
    }
    std::int64_t limit = -1;
    std::string tiny;
    pick_fault(rng, files, 150, limit, tiny);
    const Output out = rng() % 2 == 0 ? Output::pipe : Output::file;
    failed +=
        compare_builds(k_eolmend, files, args, out, limit, tiny, labelled("eolmend seed ", seed));
  }
  EXPECT_GE(failed, 3) << "too few of the faults were met";
}

// Reports between the writes, where a size limit stops the file: none may
// show that a single thread would not have reached.
TEST(WriterThread, EolmendReportsStopWhereTheWritesDo) {
  std::string text;
  for (int i = 0; i < 20000; ++i) {
    text += "line with some words\r\n";
    if (i % 97 == 0) text += '\x02';
    if (i % 211 == 0) text += static_cast<char>(0xA0 + i / 211);
  }
  const Files files = {{"a.txt", text}, {"b.txt", text.substr(0, 100000)}};
  const std::vector<std::vector<std::string>> option_sets = {
      {"-noskip", "-v"}, {"-noskip", "-V", "-7bit"}, {"-7bit", "-V"}};
  int failed = 0;
  for (std::int64_t limit = 8192; limit < 500000; limit += 23 * 4096) {
    for (const auto& options : option_sets) {
      std::vector<std::string> args = options;
      args.insert(args.end(), {"a.txt", "b.txt"});
      failed += compare_builds(k_eolmend, files, args, Output::pipe, limit, "",
                               labelled("eolmend limit ", limit));
    }
  }
  EXPECT_GE(failed, 10) << "too few of the faults were met";
}

// A job of escshow or escundo on ARGS, which name the input, the one file:
// to standard output or a file, and to a file where a fault is picked,
// which shows only there; in a third of the jobs the input comes on
// standard input instead. Gives 1 when it ended in a failed write.
int filter_job(std::mt19937& rng, const Build (&builds)[3], const Files& files,
               std::vector<std::string> args, std::size_t growth_percent, std::string what) {
  std::int64_t limit = -1;
  std::string tiny;
  pick_fault(rng, files, growth_percent, limit, tiny);
  if (rng() % 2 == 0 || limit >= 0 || !tiny.empty()) args.insert(args.end(), {"-o", "out"});
  const Output out = rng() % 2 == 0 ? Output::pipe : Output::file;
  const std::string* standard_input = nullptr;
  if (rng() % 3 == 0) {
    std::erase(args, files.front().first);
    standard_input = &files.front().second;
    what += " on standard input";
  }
  return compare_builds(builds, files, args, out, limit, tiny, what, standard_input);
}

TEST(WriterThread, EscshowRunsAsWithout) {
  int failed = 0;
  const std::vector<std::vector<std::string>> options = {
      {"-cont"}, {"-qz"}, {"-w", "13"}, {"-w", "200"}, {"-cstr", "<>"}};
  for (std::uint32_t seed = 1; seed <= 30; ++seed) {
    std::mt19937 rng(seed);
    const Files files = {{"in", random_bytes(rng, rng() % 2 == 0)}};
    std::vector<std::string> args = some_of(rng, options);
    args.push_back("in");
    failed += filter_job(rng, k_escshow, files, args, 300, labelled("escshow seed ", seed));
  }
  EXPECT_GE(failed, 3) << "too few of the faults were met";
}

TEST(WriterThread, EscundoRunsAsWithout) {
  int failed = 0;
  for (std::uint32_t seed = 1; seed <= 30; ++seed) {
    std::mt19937 rng(seed);
    // A listing of random bytes, made by the build without a thread, with
    // a few bytes changed so that some escapes are wrong.
    TempDir dir;
    blackbox::write_file(dir / "data", random_bytes(rng, rng() % 2 == 0));
    blackbox::run(ESCSHOW_DIRECT_PATH, {.args = {"data", "-o", "listing"}, .cwd = dir.path()});
    std::string listing = blackbox::read_file(dir / "listing");
    if (rng() % 2 == 0 && !listing.empty()) {
      for (int i = 0; i < 3; ++i) listing[rng() % listing.size()] = "^x\x1a"[rng() % 3];
    }
    const Files files = {{"listing", listing}};
    std::vector<std::string> args = {"listing"};
    failed += filter_job(rng, k_escundo, files, args, 50, labelled("escundo seed ", seed));
  }
  EXPECT_GE(failed, 3) << "too few of the faults were met";
}

}  // namespace
