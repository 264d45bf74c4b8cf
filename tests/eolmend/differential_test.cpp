// Old against new: every input of the conversion tests goes through the
// cycle twice, once rewriting every file as eolmend always did and once
// making the temporary file only where the output first differs. Bytes,
// permission bits, owner, modification time (and, for a rewritten file,
// access time), reports and messages must be the same; only the inode and
// the change time of a file left as it is may differ.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "common/streams/stream.hpp"
#include "eolmend/mend_file.hpp"
#include "eolmend/options.hpp"
#include "tests/support/blackbox.hpp"
#include "tests/support/captured_streams.hpp"

namespace {

using blackbox::read_file;
using blackbox::TempDir;
using blackbox::write_file;

// The inputs of the engine's row tests (tests/eolmend/engine_test.cpp),
// and the longer ones of its other tests.
std::vector<std::string> inputs() {
  std::vector<std::string> in = {
      "",
      "a\nb\n",
      "a\r\nb\r\n",
      "a\r\nb",
      "a\r\r\r\n",
      "a\r\rb",
      "a\rb",
      "a\rb",
      "a\r",
      "\t\x0c\x08\x07\x04x\n",
      "\xe9\x85\x97\x7f\xff",
      "=91=3D=\n",
      "\n\n\na\n\nb\n",
      "a\n   \r\nb",
      "a\n  \nb",
      "a\n  b\n",
      "a\n \t\n",
      "a\n  ",
      "a\n\x01\nb",
      "  a\n",
      "a\n =3D\n",
      "\x85\x8c\x91\x92\x93\x94\x95\x96\x97\xb2\xb3\xb9",
      "\xe9\x7f",
      "a\x1a"
      "b",
      "a\r\x85",
      "=91",
      "=92",
      "=93=94",
      "=95",
      "=3D",
      "=3d",
      "=B4",
      "=b4",
      "a=\nb",
      "a =\nb",
      "a=\r\nb",
      "a =\r\nb",
      "a=\rb",
      "a=",
      "a=9",
      "=3",
      "a=\r",
      "=9=91",
      "==3D",
      "a\r=3D",
  };
  const std::string spaces(3 * eolmend::k_block_size + 5, ' ');
  const std::string fill(eolmend::k_block_size - 2, 'x');
  const std::string fill1(eolmend::k_block_size - 1, 'x');
  for (const char* tail : {"=91", "=9x", "=\r\nb", "=3D", "=9", "\r\n", "\n"}) {
    in.push_back(fill + tail);
    in.push_back(fill1 + tail);
  }
  in.push_back("a\n" + spaces + "b\n");
  in.push_back("a\n" + spaces + "\nb\n");
  for (const char byte : {'\0', '\x0b', '\x1b', '\x01', '\x1f', '\x1a'}) {
    in.push_back(std::string("a\n") + byte + "b\n");
    in.push_back(std::string("a\r\n") + byte + "b\r\n");
  }
  std::string big(eolmend::k_block_size, 'x');
  big[100] = '\n';
  in.push_back(big + '\0');
  in.push_back(std::string("a\r\0b", 4));
  in.push_back("a\r\n\r\n\n");
  std::string lines;
  while (lines.size() < 3 * eolmend::k_io_block) lines += "a line of text\n";
  in.push_back(lines);
  std::string crnl_lines;
  for (char c : lines) crnl_lines += c == '\n' ? std::string("\r\n") : std::string(1, c);
  in.push_back(crnl_lines);
  in.push_back(lines + "\r\n");
  in.push_back(crnl_lines + "\n");
  return in;
}

struct Seen {
  std::string out, err, bytes;
  mode_t mode = 0;
  uid_t owner = 0;
  gid_t group = 0;
  timespec atime{}, mtime{};
  bool same_inode = false;
};

// Runs the cycle once on a fresh file holding IN with fixed whole-second
// times, and gives everything it showed.
Seen run_cycle(const std::string& in, const eolmend::Options& options,
               eolmend::TempFile temp_file) {
  TempDir dir;
  const std::string name = dir / "doc.txt";
  write_file(name, in);
  ::chmod(name.c_str(), 0640);
  const timespec times[2] = {{1000000000, 0}, {1100000000, 0}};
  ::utimensat(AT_FDCWD, name.c_str(), times, 0);
  struct stat before {};
  ::stat(name.c_str(), &before);
  const test_support::Captured captured = test_support::capture_standard_streams(dir.path(), [&] {
    eolmend::FileMender mender(options, common::system_file_ops(), temp_file);
    mender.mend(name.c_str());
  });
  // The folder's name is this run's own.
  const auto in_any_folder = [&dir](std::string text) {
    for (std::size_t at; (at = text.find(dir.path())) != std::string::npos;) {
      text.replace(at, dir.path().size(), "DIR");
    }
    return text;
  };
  Seen seen;
  seen.out = in_any_folder(captured.out);
  seen.err = in_any_folder(captured.err);
  struct stat after {};
  ::stat(name.c_str(), &after);
  seen.bytes = read_file(name);
  seen.mode = after.st_mode;
  seen.owner = after.st_uid;
  seen.group = after.st_gid;
  seen.atime = after.st_atim;
  seen.mtime = after.st_mtim;
  seen.same_inode = after.st_ino == before.st_ino;
  return seen;
}

TEST(OldAgainstNew, EveryConversionInputUnderEveryOption) {
  const std::vector<std::function<void(eolmend::Options&)>> option_sets = {
      [](eolmend::Options&) {},
      [](eolmend::Options& o) { o.convert.strip = true; },
      [](eolmend::Options& o) { o.convert.seven_bit = true; },
      [](eolmend::Options& o) { o.convert.equal_escapes = true; },
      [](eolmend::Options& o) { o.convert.no_skip = true; },
      [](eolmend::Options& o) {
        o.convert.strip = true;
        o.convert.no_skip = true;
        o.convert.equal_escapes = true;
        o.convert.verbosity = 1;
      },
      [](eolmend::Options& o) { o.time_increment = 60; },
      [](eolmend::Options& o) { o.preserve_time = false; },
  };
  int rewritten = 0;
  int left = 0;
  const std::vector<std::string> all = inputs();
  for (std::size_t i = 0; i < all.size(); ++i) {
    for (const bool add : {true, false}) {
      for (std::size_t set = 0; set < option_sets.size(); ++set) {
        const std::string what = "input " + std::to_string(i) + (add ? " -add" : " -rm") +
                                 ", options " + std::to_string(set);
        eolmend::Options options;
        options.convert.add_cr = add;
        options.convert.verbosity = 2;
        option_sets[set](options);
        const std::time_t started = std::time(nullptr);
        const Seen old = run_cycle(all[i], options, eolmend::TempFile::at_once);
        const Seen now = run_cycle(all[i], options, eolmend::TempFile::on_difference);
        EXPECT_EQ(old.out, now.out) << what;
        EXPECT_EQ(old.err, now.err) << what;
        EXPECT_TRUE(old.bytes == now.bytes) << what;
        EXPECT_EQ(old.mode, now.mode) << what;
        EXPECT_EQ(old.owner, now.owner) << what;
        EXPECT_EQ(old.group, now.group) << what;
        // Under -np a converted file gets the current time, and one left
        // as binary keeps its own.
        if (options.preserve_time || old.mtime.tv_sec == 1100000000) {
          EXPECT_EQ(old.mtime.tv_sec, now.mtime.tv_sec) << what;
          EXPECT_EQ(old.mtime.tv_nsec, now.mtime.tv_nsec) << what;
        } else {
          EXPECT_GE(now.mtime.tv_sec, started) << what;
        }
        if (!now.same_inode && options.preserve_time) {
          EXPECT_EQ(old.atime.tv_sec, now.atime.tv_sec) << what;
        }
        // A file left as it is is one the conversion gives back unchanged.
        const bool unchanged = now.bytes == all[i] && old.err.empty();
        if (old.err.empty() && old.out.find("SKIP") == std::string::npos) {
          EXPECT_EQ(unchanged, now.same_inode) << what;
          (unchanged ? left : rewritten) += 1;
        }
      }
    }
  }
  // Both kinds are well represented.
  EXPECT_GT(left, 100);
  EXPECT_GT(rewritten, 100);
}

}  // namespace
