// eolmend on a file of 5 GiB: positions past 2^32 and line numbers past
// 2^31 print right, and the whole file converts. Moves gigabytes of real
// data, so it runs in the plain build only.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/eolmend/support.hpp"
#include "tests/support/blackbox.hpp"
#include "tests/support/platform.hpp"

namespace {

using blackbox::TempDir;
using eolmend_test::info_of;
using eolmend_test::mend;

// Must equal the length of chunk_in(), which the test asserts before writing; sizes and counts
// below are derived from it.
constexpr std::size_t k_chunk = 16384;
// 5LL keeps the product in 64 bits even where long is 32 bits wide. The result, 327680, must stay
// a multiple of 64, because the loops below move whole batches of 64 chunks and would drop a
// remainder.
constexpr std::int64_t k_chunks = 5LL * 1024 * 1024 * 1024 / k_chunk;  // 5 GiB
constexpr std::int64_t k_lines_per_chunk = 8191;

// 8190 empty CR NL lines and one "ab": 16384 bytes, 8191 lines.
[[maybe_unused]] std::string chunk_in() {
  std::string chunk;
  for (int i = 0; i < 8190; ++i) chunk += "\r\n";
  return chunk + "ab\r\n";
}

// The same 8191 lines without their CRs, so 8193 bytes for each 16384 read. In a sanitizer build
// the test only skips, leaving this without a caller.
[[maybe_unused]] std::string chunk_out() { return std::string(8190, '\n') + "ab\n"; }

TEST(LargeFile, FiveGibibytes) {
#ifdef EOLTOOLS_SANITIZE_BUILD
  GTEST_SKIP() << "moves gigabytes of data: plain build only";
#else
  SKIP_WHEN_EMULATED("writes and converts 5 GiB: the native builds (i386 among them) run it");
  TempDir dir;
  const std::string path = dir / "big.txt";
  const std::string in = chunk_in();
  ASSERT_EQ(k_chunk, in.size());
  {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    std::string batch;
    for (int i = 0; i < 64; ++i) batch += in;
    for (std::int64_t i = 0; i < k_chunks / 64; ++i) {
      ASSERT_EQ(static_cast<ssize_t>(batch.size()), ::write(fd, batch.data(), batch.size()));
    }
    // Every line before this byte is ended, so it is reported on line lines + 1 and, counted from
    // 1, at byte size + 1.
    ASSERT_EQ(1, ::write(fd, "\x01", 1));
    ASSERT_EQ(0, ::close(fd));
  }
  const std::int64_t size = k_chunks * static_cast<std::int64_t>(k_chunk);
  // 327680 * 8191 = 2684026880, more than a signed 32-bit counter can hold.
  const std::int64_t lines = k_chunks * k_lines_per_chunk;

  // The binary byte at the very end stops the file after 5 GiB.
  blackbox::Run how;
  how.timeout_seconds = 600;
  blackbox::Result r = mend(dir, {"-V", "big.txt"}, how);
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("big.txt       \tSKIP (binary data, line " + std::to_string(lines + 1) + ", byte " +
                std::to_string(size + 1) + " 01)\r\n",
            r.out);
  EXPECT_EQ(size + 1, info_of(path).st_size);
  EXPECT_EQ(std::vector<std::string>{"big.txt"}, blackbox::list_dir(dir.path()));

  // Cuts off just the binary byte, so the same 5 GiB can be converted without being written again.
  ASSERT_EQ(0, truncate(path.c_str(), size));
  r = mend(dir, {"-rm", "-V", "big.txt"}, how);
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("", r.err);
  EXPECT_EQ("big.txt       \tlines =\t" + std::to_string(lines) + "\r\n", r.out);
  const std::string out = chunk_out();
  ASSERT_EQ(k_chunks * static_cast<std::int64_t>(out.size()), info_of(path).st_size);
  const int fd = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  std::string expected;
  for (int i = 0; i < 64; ++i) expected += out;
  std::string got(expected.size(), '\0');
  // Counts differing batches, so a failure prints one number and not two strings of 524352 bytes.
  std::int64_t wrong = 0;
  for (std::int64_t i = 0; i < k_chunks / 64; ++i) {
    ASSERT_EQ(static_cast<ssize_t>(got.size()), ::read(fd, got.data(), got.size()));
    wrong += got != expected;
  }
  ::close(fd);
  EXPECT_EQ(0, wrong);
#endif
}

}  // namespace
