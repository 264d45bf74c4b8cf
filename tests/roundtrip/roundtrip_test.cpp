// The round trip as a property: escshow lists a file, escundo decodes the
// listing, and the bytes come back as they were, whatever the width, with
// or without -qz, whether the listing went to a named file (NL line ends)
// or to standard output (CR NL line ends).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <random>
#include <string>
#include <vector>

#include "common/kernels/escape_format.hpp"
#include "tests/support/blackbox.hpp"
#include "tests/support/platform.hpp"

namespace {

using blackbox::read_file;
using blackbox::Result;
using blackbox::TempDir;
using blackbox::write_file;

// Every start of a Windows program is a start of Wine: there, fewer widths
// (the test of the Windows programs against the Linux ones compares their
// listings at more).
const std::vector<std::string> k_all_widths =
    test_platform::k_windows ? std::vector<std::string>{"0", "79"}
                             : std::vector<std::string>{"0", "1", "2", "3", "79", "1000", "100000"};
// Large blobs at narrow widths give long listings: fewer widths for them.
const std::vector<std::string> k_some_widths =
    test_platform::k_windows ? std::vector<std::string>{"79"}
                             : std::vector<std::string>{"0", "3", "79", "100000"};

// Where the bytes first differ, rather than megabytes of both.
testing::AssertionResult same_bytes(const std::string& expected, const std::string& got) {
  if (expected == got) return testing::AssertionSuccess();
  std::size_t at = 0;
  while (at < expected.size() && at < got.size() && expected[at] == got[at]) ++at;
  return testing::AssertionFailure() << "expected " << expected.size() << " bytes, got "
                                     << got.size() << ", first difference at offset " << at;
}

// An exact listing holds printable ASCII and line ends only; written to
// standard output every line ends CR NL.
testing::AssertionResult is_exact_listing(const std::string& listing, bool crlf_ends) {
  for (std::size_t i = 0; i < listing.size(); ++i) {
    const auto c = static_cast<std::uint8_t>(listing[i]);
    const bool printable =
        c >= common::escfmt::k_first_printable && c <= common::escfmt::k_last_printable;
    const bool line_end = c == '\n' && (!crlf_ends || (i > 0 && listing[i - 1] == '\r'));
    const bool cr = crlf_ends && c == '\r' && i + 1 < listing.size() && listing[i + 1] == '\n';
    if (!printable && !line_end && !cr) {
      return testing::AssertionFailure() << "byte " << int{c} << " at offset " << i;
    }
  }
  return testing::AssertionSuccess();
}

// Lists BYTES and decodes the listing again, both ways, at each width, with
// and without -qz; every result must be BYTES.
void round_trip(const std::string& what, const std::string& bytes,
                const std::vector<std::string>& widths) {
  TempDir dir;
  write_file(dir / "data.bin", bytes);
  for (const std::string& width : widths) {
    for (const bool qz : {false, true}) {
      SCOPED_TRACE(what + " at width " + width + (qz ? " with -qz" : ""));
      std::vector<std::string> show = {"-w", width};
      if (qz) show.push_back("-qz");

      // Through named files: escshow -o data.lst data.bin; escundo data.lst -o data.out
      std::vector<std::string> to_file = show;
      to_file.insert(to_file.end(), {"-o", "data.lst", "data.bin"});
      Result r = blackbox::run(ESCSHOW_PATH, {.args = to_file, .cwd = dir.path()});
      ASSERT_EQ(0, r.status) << r.err;
      const std::string listing = read_file(dir / "data.lst");
      ASSERT_TRUE(is_exact_listing(listing, false));
      r = blackbox::run(ESCUNDO_PATH, {.args = {"data.lst", "-o", "data.out"}, .cwd = dir.path()});
      ASSERT_EQ(0, r.status) << r.err;
      ASSERT_TRUE(same_bytes(bytes, read_file(dir / "data.out"))) << "through named files";

      // Through the standard streams: the listing on escshow's standard
      // output, then redirected from a file into escundo's standard input.
      show.push_back("data.bin");
      r = blackbox::run(ESCSHOW_PATH, {.args = show, .cwd = dir.path()});
      ASSERT_EQ(0, r.status) << r.err;
      ASSERT_TRUE(is_exact_listing(r.out, true));
      r = blackbox::run(ESCUNDO_PATH, {.args = {"-o", "data.out"},
                                       .input = blackbox::Input::file,
                                       .stdin_data = r.out,
                                       .cwd = dir.path()});
      ASSERT_EQ(0, r.status) << r.err;
      ASSERT_TRUE(same_bytes(bytes, read_file(dir / "data.out"))) << "through standard streams";
    }
  }
}

std::string random_bytes(std::mt19937& random, std::size_t size) {
  std::uniform_int_distribution<int> byte(0, 255);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(byte(random));
  return bytes;
}

TEST(RoundTrip, EveryByteValueAndRunsOfEach) {
  std::string bytes;
  for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<char>(b));
  for (int b = 255; b >= 0; --b) bytes.append(3, static_cast<char>(b));
  round_trip("every byte", bytes, k_all_widths);
}

TEST(RoundTrip, SeededRandomBlobsOfManySizes) {
  std::mt19937 random(20261222);
  for (std::size_t size : {0, 1, 2, 3, 4, 78, 79, 80, 81, 511, 512, 513}) {
    round_trip("random, " + std::to_string(size) + " bytes", random_bytes(random, size),
               k_all_widths);
    if (HasFatalFailure()) return;
  }
  // Sizes about the stream and decoder buffers.
  for (std::size_t size : {16383, 16385, 65535, 65537, 300000}) {
    round_trip("random, " + std::to_string(size) + " bytes", random_bytes(random, size),
               k_some_widths);
    if (HasFatalFailure()) return;
  }
}

TEST(RoundTrip, RunsOfTheBytesThatMatterToTheReader) {
  const std::string ctrl_z(1, '\x1a');
  const std::pair<std::string, std::string> runs[] = {
      {"carets", std::string(1000, '^')},
      {"CRs", std::string(1000, '\r')},
      {"NLs", std::string(1000, '\n')},
      {"0x1A", std::string(1000, '\x1a')},
      {"CR NL pairs",
       [] {
         std::string s;
         for (int i = 0; i < 500; ++i) s += "\r\n";
         return s;
       }()},
      {"text with a trailing CR", "line one\r\nline two\n\tend\r"},
      {"lookalikes of escapes", "^N^R^T^F^00^ff^^^!" + ctrl_z + "!&*?[]NRTF0af"},
  };
  for (const auto& [what, bytes] : runs) {
    round_trip(what, bytes, k_all_widths);
    if (HasFatalFailure()) return;
  }
  // Seeded runs drawn from the same few bytes.
  std::mt19937 random(1);
  const std::string alphabet =
      "^\r\n\x1a"
      "a0NF!";
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::uniform_int_distribution<int> length(1, 9);
  std::string mixed;
  while (mixed.size() < 6000)
    mixed.append(static_cast<std::size_t>(length(random)), alphabet[pick(random)]);
  round_trip("mixed runs", mixed, k_all_widths);
}

TEST(RoundTrip, RealBinaries) {
  int tried = 0;
  for (const char* path : {"/usr/bin/true", "/usr/bin/env", "/usr/bin/ls", "/usr/bin/cat"}) {
    struct stat info {};
    if (tried == 3 || stat(path, &info) != 0 || !S_ISREG(info.st_mode) ||
        info.st_size > 512 * 1024) {
      continue;
    }
    round_trip(path, read_file(path), k_some_widths);
    if (HasFatalFailure()) return;
    ++tried;
  }
  if (tried == 0) GTEST_SKIP() << "no binary found in /usr/bin";
}

}  // namespace
