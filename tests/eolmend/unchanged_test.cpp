// Files the conversion leaves as they are are never rewritten: they keep
// their inode, links and change time, and get only the times the options
// ask for; every byte, report and message is that of a rewritten file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <string>
#include <vector>

#include "eolmend/engine.hpp"
#include "tests/eolmend/support.hpp"
#include "tests/support/blackbox.hpp"
#include "tests/support/platform.hpp"

namespace {

using blackbox::crlf;
using blackbox::list_dir;
using blackbox::read_file;
using blackbox::TempDir;
using blackbox::write_file;
using eolmend_test::info_of;
using eolmend_test::mend;
using Names = std::vector<std::string>;

// TEXT with every line end NL (ADD false) or CR NL (ADD true), runs of CR
// merged: what eolmend makes of text that holds nothing else to convert.
std::string with_ends(const std::string& text, bool add) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      std::size_t end = i;
      while (end < text.size() && text[end] == '\r') ++end;
      if (end < text.size() && text[end] == '\n') {
        i = end - 1;  // the NL writes the line end
      } else {
        if (end < text.size()) out += '\r';  // a CR at the very end is dropped
        i = end - 1;
      }
      continue;
    }
    if (text[i] == '\n')
      out += add ? "\r\n" : "\n";
    else
      out += text[i];
  }
  return out;
}

struct Row {
  std::string what;
  std::string in;
  std::vector<std::string> options;  // besides the direction
  std::string add;                   // the result under -add; empty: with_ends(in, true)
  std::string rm;                    // ... under -rm
  bool binary = false;               // stops as binary: left whatever the direction
};

std::vector<Row> rows() {
  std::string nl_text;
  while (nl_text.size() < 3 * eolmend::k_io_block) nl_text += "a line of text\n";
  const std::string crnl_text = with_ends(nl_text, true);
  std::vector<Row> rows = {
      {"already NL", nl_text, {}},
      {"already CR NL", crnl_text, {}},
      {"empty", "", {}},
      {"a difference at the first byte", "\r\r\n" + nl_text, {}},
      {"a difference at the last byte", crnl_text.substr(0, crnl_text.size() - 2) + "\n", {}},
      {"a lone CR at the end", nl_text + "\r", {}},
      {"a CR run", "ab\r\r\r\ncd\r\n", {}},
      {"lone CRs kept", "a\rb\r\n", {}},
  };
  for (const std::size_t at : {eolmend::k_block_size, eolmend::k_io_block}) {
    for (const int shift : {-1, 0, 1}) {
      const std::size_t where = at + static_cast<std::size_t>(shift);
      // NL text with one CR NL whose CR lies at WHERE, and the other way.
      std::string nl = std::string(where, 'x') + "\r\n" + nl_text;
      std::string crnl = std::string(where, 'x') + "\n" + crnl_text;
      rows.push_back({"-rm's difference at " + std::to_string(where), nl, {}});
      rows.push_back({"-add's difference at " + std::to_string(where), crnl, {}});
    }
  }
  const std::string binary_before = std::string("ab\n\x01", 4) + "cd\r\n";
  const std::string binary_after = "ab\r\n" + std::string("cd\n\x01", 4);
  rows.push_back({"a binary byte before the first difference", binary_before, {}, "", "", true});
  rows.push_back({"a binary byte after the first difference", binary_after, {}, "", "", true});
  rows.push_back({"-sbl, nothing blank", "a\n  b\n", {"-sbl"}, "a\r\n  b\r\n", "a\n  b\n"});
  rows.push_back({"-sbl, a blank line", "a\n  \nb\n", {"-sbl"}, "a\r\nb\r\n", "a\nb\n"});
  rows.push_back({"-7bit, nothing to rewrite", "plain\n", {"-7bit"}, "plain\r\n", "plain\n"});
  rows.push_back({"-7bit, a quote", "\x93q\x94\n", {"-7bit"}, "\"q\"\r\n", "\"q\"\n"});
  rows.push_back({"-equal, no escape", "a=b\n", {"-equal"}, "a=b\r\n", "a=b\n"});
  rows.push_back({"-equal, an escape", "a=3Db\n", {"-equal"}, "a=b\r\n", "a=b\n"});
  return rows;
}

// How the times are asked for.
struct TimeCase {
  const char* what;
  std::vector<std::string> options;
};
const TimeCase k_time_cases[] = {{"kept", {}}, {"-np", {"-np"}}, {"-i 60", {"-i", "60"}}};

bool same_time(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

TEST(Unchanged, EveryFormDirectionAndTimeOption) {
  const std::time_t now = std::time(nullptr);
  // Recent, with sub-second parts.
  const timespec before[2] = {{now - 50, 250000000}, {now - 100, 750000000}};
  for (const Row& row : rows()) {
    for (const bool add : {true, false}) {
      for (const TimeCase& times : k_time_cases) {
        const std::string what =
            row.what + (add ? ", -add, " : ", -rm, ") + std::string(times.what);
        TempDir dir;
        write_file(dir / "f", row.in);
        ASSERT_EQ(0, utimensat(AT_FDCWD, (dir / "f").c_str(), before, 0));
        const struct stat old = info_of(dir / "f");
        std::vector<std::string> args = {add ? "-add" : "-rm", "-V"};
        args.insert(args.end(), row.options.begin(), row.options.end());
        args.insert(args.end(), times.options.begin(), times.options.end());
        args.push_back("f");
        const std::time_t started = std::time(nullptr);
        const blackbox::Result r = mend(dir, args);
        EXPECT_EQ(0, r.status) << what;
        EXPECT_EQ("", r.err) << what;
        const struct stat now_info = info_of(dir / "f");
        std::string expected = add ? row.add : row.rm;
        if (expected.empty() && !row.in.empty()) expected = with_ends(row.in, add);
        if (row.binary) expected = row.in;
        EXPECT_TRUE(read_file(dir / "f") == expected) << what;
        EXPECT_EQ(Names{"f"}, list_dir(dir.path())) << what;
        if (row.binary) {
          EXPECT_NE(std::string::npos, r.out.find("SKIP (binary data, line")) << what;
          EXPECT_EQ(old.st_ino, now_info.st_ino) << what;
          continue;
        }
        std::size_t lines = 0;
        for (char c : expected) lines += c == '\n';
        EXPECT_EQ(crlf("f             \tlines =\t" + std::to_string(lines) + "\n"), r.out) << what;
        const bool unchanged = expected == row.in;
        EXPECT_EQ(unchanged, old.st_ino == now_info.st_ino) << what;
        if (std::string(times.what) == "kept") {
          if (unchanged) {
            // Not touched, to the nanosecond, change time too; the access
            // time is what the read left.
            EXPECT_TRUE(same_time(before[1], now_info.st_mtim)) << what;
            EXPECT_TRUE(same_time(old.st_ctim, now_info.st_ctim)) << what;
          } else {
            EXPECT_EQ(before[0].tv_sec, now_info.st_atim.tv_sec) << what;
            EXPECT_EQ(before[1].tv_sec, now_info.st_mtim.tv_sec) << what;
            EXPECT_EQ(0, now_info.st_mtim.tv_nsec) << what;
          }
        } else if (std::string(times.what) == "-np") {
          EXPECT_GE(now_info.st_mtim.tv_sec, started) << what;
        } else {
          EXPECT_EQ(before[0].tv_sec, now_info.st_atim.tv_sec) << what;
          EXPECT_EQ(before[1].tv_sec + 60, now_info.st_mtim.tv_sec) << what;
          EXPECT_EQ(0, now_info.st_mtim.tv_nsec) << what;
        }
      }
    }
  }
}

// Only a file that changes loses its other names.
TEST(Unchanged, AHardLinkedFileAlreadyRightStaysLinked) {
  TempDir dir;
  write_file(dir / "right.txt", "a\nb\n");
  write_file(dir / "wrong.txt", "a\r\nb\r\n");
  ASSERT_EQ(0, link((dir / "right.txt").c_str(), (dir / "right-link").c_str()));
  ASSERT_EQ(0, link((dir / "wrong.txt").c_str(), (dir / "wrong-link").c_str()));
  const blackbox::Result r = mend(dir, {"-rm", "right.txt", "wrong.txt"});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("", r.err);
  EXPECT_EQ(info_of(dir / "right.txt").st_ino, info_of(dir / "right-link").st_ino);
  EXPECT_EQ(2u, info_of(dir / "right.txt").st_nlink);
  EXPECT_EQ("a\nb\n", read_file(dir / "wrong.txt"));
  EXPECT_EQ("a\r\nb\r\n", read_file(dir / "wrong-link"));
  EXPECT_EQ(1u, info_of(dir / "wrong.txt").st_nlink);
}

// A file left as it is is not written, so a folder the user may not write
// into and a full disk do not matter to it.
TEST(Unchanged, NeedsNoRoomAndNoWritableFolder) {
  SKIP_ON_WINDOWS("file owners and an unprivileged user");
  if (!blackbox::running_as_root()) GTEST_SKIP() << "needs root to hand a file to another user";
  TempDir dir;
  ASSERT_EQ(0, mkdir((dir / "locked").c_str(), 0755));
  write_file(dir / "locked/right", "a\n");
  write_file(dir / "locked/wrong", "a\r\n");
  for (const char* name : {"locked/right", "locked/wrong"}) {
    ASSERT_EQ(0, chown((dir / name).c_str(), 65534, 65534));
  }
  blackbox::Run how;
  how.as_nobody = true;
  const blackbox::Result r = mend(dir, {"-rm", "locked/right", "locked/wrong"}, how);
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(crlf("locked/wron+: Permission denied\nSKIP locked/wron+ (cannot open output)\n"),
            r.err);
  EXPECT_EQ("a\n", read_file(dir / "locked/right"));
  EXPECT_EQ("a\r\n", read_file(dir / "locked/wrong"));
}

}  // namespace
