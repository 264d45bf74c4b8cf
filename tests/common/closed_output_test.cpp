// A standard output closed at start: the programs keep a handle there, so
// that no file they open takes its number, but a write of data or reports
// to it fails as on the closed handle, the same path as a full disk.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/blackbox.hpp"

namespace {

using blackbox::Files;

struct Row {
  const char* program;
  const char* script;  // run by /bin/sh with the program as $0
  Files before;
  std::string err;  // as printed: every NL goes out as CR NL
  int status;
  Files after;  // empty: the files before
};

TEST(ClosedStandardOutput, IsAFailedWriteForData) {
  // Appended rather than written as "literal" + std::string, which g++ 12
  // -O3 on s390x flags with a false -Wrestrict.
  auto closed = [](std::string message) {
    message += ": Bad file descriptor\n";
    return message;
  };
  const Files in{{"in", "ab\n"}};
  const Files listing{{"lst", "ab^N\n"}};
  const Files crlf_text{{"f", "a\r\nb\r\n"}};
  const Files nl_text{{"f", "a\nb\n"}};
  // clang-format off
  const std::vector<Row> rows = {
      {ESCSHOW_PATH, "exec $EOLTOOLS_TEST_EMULATOR \"$0\" in >&-", in, closed("Cannot write OUTPUT-FILE:  standard output"), 1, {}},
      {ESCSHOW_PATH, "exec $EOLTOOLS_TEST_EMULATOR \"$0\" -cont < in >&-", in, closed("Cannot write OUTPUT-FILE:  standard output"), 1, {}},
      // Nothing written, nothing failed; a named output does not need the handle.
      {ESCSHOW_PATH, "exec $EOLTOOLS_TEST_EMULATOR \"$0\" empty >&-", {{"empty", ""}}, "", 0, {}},
      {ESCSHOW_PATH, "exec $EOLTOOLS_TEST_EMULATOR \"$0\" -o lst in >&-", in, "", 0, {{"in", "ab\n"}, {"lst", "ab^N\n"}}},
      {ESCUNDO_PATH, "exec $EOLTOOLS_TEST_EMULATOR \"$0\" lst >&-", listing, closed("Cannot write OUTPUT-FILE:  standard output"), 1, {}},
      {ESCUNDO_PATH, "exec $EOLTOOLS_TEST_EMULATOR \"$0\" -o out < lst >&-", listing, "", 0, {{"lst", "ab^N\n"}, {"out", "ab\n"}}},
      {DUOCHECK_PATH, "exec $EOLTOOLS_TEST_EMULATOR \"$0\" -v f f >&-", nl_text, closed("Cannot write standard output"), 1, {}},
      // eolmend's reports are not its data: it converts as with a full disk
      // under its reports, and the run succeeds.
      {EOLMEND_PATH, "exec $EOLTOOLS_TEST_EMULATOR \"$0\" -rm -V f >&-", crlf_text, "", 0, nl_text},
      {EOLMEND_PATH, "exec $EOLTOOLS_TEST_EMULATOR \"$0\" -rm -V f > /dev/full", crlf_text, "", 0, nl_text},
  };
  // clang-format on
  for (const Row& row : rows) {
    blackbox::TempDir dir;
    blackbox::write_files(dir, row.before);
    const blackbox::Result r =
        blackbox::run("/bin/sh", {.args = {"-c", row.script, row.program}, .cwd = dir.path()});
    EXPECT_EQ(blackbox::crlf(row.err), r.err) << row.program << ": " << row.script;
    EXPECT_EQ(row.status, r.status) << row.program << ": " << row.script;
    EXPECT_EQ(row.after.empty() ? row.before : row.after, blackbox::files_in(dir))
        << row.program << ": " << row.script;
  }
}

// Standard error closed too: the messages are lost, the status stays.
TEST(ClosedStandardOutput, WithStandardErrorClosedTooTheStatusStays) {
  blackbox::TempDir dir;
  blackbox::write_files(dir, {{"in", "ab\n"}});
  const blackbox::Result r = blackbox::run(
      "/bin/sh", {.args = {"-c", "exec $EOLTOOLS_TEST_EMULATOR \"$0\" in >&- 2>&-", ESCSHOW_PATH},
                  .cwd = dir.path()});
  EXPECT_EQ("", r.err);
  EXPECT_EQ(1, r.status);
}

}  // namespace
