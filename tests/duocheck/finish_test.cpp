// Black-box tests of duocheck's last steps: a move only of the files
// compared, and reports that cannot be written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

#include "tests/support/blackbox.hpp"
#include "tests/support/platform.hpp"

namespace {

using blackbox::crlf;
using blackbox::Files;
using blackbox::files_in;
using blackbox::write_files;

// A script for /bin/sh that runs PREFIX, then duocheck (its $0) with ARGS
// and REDIRECTION.
std::string shell_script(const std::string& prefix, const std::string& args,
                         const std::string& redirection) {
  std::string script = prefix;
  script += "exec $EOLTOOLS_TEST_EMULATOR \"$0\" ";
  script += args;
  script += redirection;
  return script;
}

blackbox::Result in_shell(const std::string& script, const blackbox::TempDir& dir,
                          int stdout_handle = -1) {
  return blackbox::run(
      "/bin/sh", {.args = {"-c", script, DUOCHECK_PATH},
                  .out = stdout_handle >= 0 ? blackbox::Output::handle : blackbox::Output::pipe,
                  .stdout_handle = stdout_handle,
                  .cwd = dir.path()});
}

// A name that no longer denotes the file compared under it, or a file
// written to since it was opened, takes no part in the move. The listing of
// -VA goes out before the move, so while the test does not read it,
// duocheck waits in its writes with both files open and the move still to
// come.
TEST(Move, NeverMovesAFileItDidNotCompare) {
  const std::string bytes(30000, 'x');
  std::string listing = crlf("Differ--:               a - b\n");
  for (std::size_t i = 1; i <= bytes.size(); ++i) {
    char line[64];
    const int n = std::snprintf(line, sizeof line, "%8zu:  78 x - 78 x\r\n", i);
    listing.append(line, static_cast<std::size_t>(n));
  }
  enum class Action { replace, rewrite, remove };
  struct Case {
    const char* name;
    Action action;
    const char* file;  // replace: put "new" in its place; rewrite: its bytes again, in place
    std::string err;
    Files after;
  } cases[] = {
      {"FILE1 replaced",
       Action::replace,
       "a",
       "Cannot move a to b: a is no longer the file compared\n",
       {{"a", "new"}, {"b", bytes}}},
      {"FILE2 replaced",
       Action::replace,
       "b",
       "Cannot move a to b: b is no longer the file compared\n",
       {{"a", bytes}, {"b", "new"}}},
      {"FILE1 deleted",
       Action::remove,
       "a",
       "Cannot move a to b: No such file or directory\n",
       {{"b", bytes}}},
      // The same bytes, so that the comparison finds a match whenever it
      // read them.
      {"FILE1 rewritten in place",
       Action::rewrite,
       "a",
       "Cannot move a to b: a has changed since it was opened\n",
       {{"a", bytes}, {"b", bytes}}},
      {"FILE2 rewritten in place",
       Action::rewrite,
       "b",
       "Cannot move a to b: b has changed since it was opened\n",
       {{"a", bytes}, {"b", bytes}}},
  };
  for (const Case& c : cases) {
    blackbox::TempDir dir;
    write_files(dir, {{"a", bytes}, {"b", bytes}});
    // Far back, so that a rewrite shows in the modification time whatever
    // the clock's granularity.
    const timespec long_ago[2] = {{1000000000, 0}, {1000000000, 0}};
    for (const char* name : {"a", "b"}) {
      ASSERT_EQ(0, utimensat(AT_FDCWD, (dir / name).c_str(), long_ago, 0)) << c.name;
    }
    int fds[2];
    ASSERT_EQ(0, pipe2(fds, O_CLOEXEC));
    fcntl(fds[1], F_SETPIPE_SZ, 4096);
    const int capacity = fcntl(fds[0], F_GETPIPE_SZ);
    ASSERT_GT(listing.size(), static_cast<std::size_t>(capacity) + 1) << c.name;
    blackbox::Result r;
    std::thread runner([&] {
      r = blackbox::run(DUOCHECK_PATH, {.args = {"-VA", "-mv", "a", "b"},
                                        .out = blackbox::Output::handle,
                                        .stdout_handle = fds[1],
                                        .cwd = dir.path()});
      ::close(fds[1]);  // the reading below then ends, whatever the program wrote
    });
    // Its first byte shows both files open; what the pipe cannot hold keeps
    // the move from coming before the rest is read.
    std::string out(1, '\0');
    const bool started = ::read(fds[0], out.data(), 1) == 1;
    if (started) {
      const std::string file = dir / c.file;
      switch (c.action) {
        case Action::replace:
          blackbox::write_file(dir / "new", "new");
          EXPECT_EQ(0, rename((dir / "new").c_str(), file.c_str()));
          break;
        case Action::rewrite: {
          const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
          EXPECT_EQ(static_cast<ssize_t>(bytes.size()), ::write(fd, bytes.data(), bytes.size()));
          ::close(fd);
          break;
        }
        case Action::remove:
          EXPECT_EQ(0, unlink(file.c_str()));
          break;
      }
    }
    char chunk[65536];
    for (ssize_t got; (got = ::read(fds[0], chunk, sizeof chunk)) > 0;) {
      out.append(chunk, static_cast<std::size_t>(got));
    }
    runner.join();
    ::close(fds[0]);
    EXPECT_TRUE(started) << c.name;
    EXPECT_TRUE(listing == out) << c.name << ": " << out.size() << " bytes";
    EXPECT_EQ(crlf(c.err), r.err) << c.name;
    EXPECT_EQ(1, r.status) << c.name;
    EXPECT_TRUE(c.after == files_in(dir)) << c.name;  // no 30000-byte printouts
  }
}

// A standard output that is FILE1 or FILE2 would take reports into a file
// being compared (the length report is written whatever the options say),
// and with -mv a standard error there would take messages into a file the
// move depends on: the run is refused before the comparison, nothing is
// moved, and only the refusal is written. A device may be both.
TEST(StandardStreams, NeverOneOfTheFiles) {
  const std::string bytes(1000, 'x');
  const Files same{{"a", bytes}, {"b", bytes}};
  const std::string out_a = "Cannot compare a and b: standard output is a\n";
  const std::string out_b = "Cannot compare a and b: standard output is b\n";
  const std::string err_a = "Cannot compare a and b: standard error is a\n";
  const std::string err_b = "Cannot compare a and b: standard error is b\n";
  const std::string match = "Match---:               a = b (1000 chars)\n";
  struct Case {
    const char* prefix;  // shell commands before the run
    std::string args;
    const char* redirection;  // after a space
    Files before;
    std::string out;
    std::string err;  // on the captured standard error
    int status;
    Files after;  // empty: the files before
  };
  // clang-format off
  const Case cases[] = {
      {"", "-mv -v a b", " >> a", same, "", out_a, 1, {}},
      {"", "-mv -v a b", " >> b", same, "", out_b, 1, {}},
      {"", "-mv a b", " >> a", same, "", out_a, 1, {}},
      {"", "-v a b", " >> a", same, "", out_a, 1, {}},
      {"", "-s a b", " >> b", same, "", out_b, 1, {}},
      // The shell has emptied FILE1 before the run.
      {"", "-mv a b", " > a", same, "", out_a, 1, {{"a", ""}, {"b", bytes}}},
      // Another name of FILE1.
      {"ln a hard && ", "-mv -v a b", " >> hard", same, "", out_a, 1,
       {{"a", bytes}, {"b", bytes}, {"hard", bytes}}},
      // The refusal itself goes where standard error was sent.
      {"", "-mv a b", " 2>> a", same, "", "", 1, {{"a", bytes + crlf(err_a)}, {"b", bytes}}},
      {"", "-v -mv a b", " 2>> b", same, "", "", 1, {{"a", bytes}, {"b", bytes + crlf(err_b)}}},
      // Without a move only reports count, and standard error takes none.
      {"", "-v a b", " 2>> a", same, match, "", 0, {}},
      {"", std::string("-v ") + test_platform::k_null_device + " e", " > /dev/null", {{"e", ""}},
       "", "", 0, {}},
      {"", "-mv -v a b", " 2> /dev/null", same, match, "", 0, {{"b", bytes}}},
  };
  // clang-format on
  for (const Case& c : cases) {
    blackbox::TempDir dir;
    write_files(dir, c.before);
    const std::string script = shell_script(c.prefix, c.args, c.redirection);
    const blackbox::Result r = in_shell(script, dir);
    EXPECT_EQ(crlf(c.out), r.out) << script;
    EXPECT_EQ(crlf(c.err), r.err) << script;
    EXPECT_EQ(c.status, r.status) << script;
    EXPECT_TRUE((c.after.empty() ? c.before : c.after) == files_in(dir)) << script;
  }
}

// Reports that cannot be written fail the run, and with -mv nothing is
// moved; a run that writes nothing does not fail. A standard output closed
// at start is a handle that takes no writes.
TEST(ReportWrites, AFailedWriteFailsTheRun) {
  const Files same{{"a", "abc"}, {"b", "abc"}};
  const Files differ{{"a", "abc"}, {"b", "abd"}};
  const Files moved{{"b", "abc"}};
  const std::string big(100000, 'y');
  const std::string full = "Cannot write standard output: No space left on device\n";
  const std::string closed = "Cannot write standard output: Bad file descriptor\n";
  struct Case {
    const char* args;
    const char* out;  // the redirection of standard output, after a space
    Files before;
    std::string err;
    int status;
    Files after;  // empty: the files before
  } cases[] = {
      {"-V a b", " > /dev/full", differ, full, 1, {}},
      {"-VA a b", " > /dev/full", same, full, 1, {}},
      {"-VA a b", " > /dev/full", {{"a", big}, {"b", big}}, full, 1, {}},
      {"-v a b", " > /dev/full", same, full, 1, {}},
      {"a b", " > /dev/full", differ, full, 1, {}},
      {"a b", " > /dev/full", {{"a", "ab"}, {"b", "abc"}}, full, 1, {}},
      {"-s a b", " > /dev/full", differ, "", 1, {}},
      {"a b", " > /dev/full", same, "", 0, {}},
      {"-VA -mv a b", " > /dev/full", same, full, 1, {}},
      {"-v -mv a b", " > /dev/full", same, full, 1, {}},
      {"-mv a b", " > /dev/full", same, "", 0, moved},
      {"-V a b", " >&-", differ, closed, 1, {}},
      {"-v -mv a b", " >&-", same, closed, 1, {}},
      {"-VA -mv a b", " >&-", same, closed, 1, {}},
      {"-mv a b", " >&-", same, "", 0, moved},
      {"-s a b", " >&-", differ, "", 1, {}},
  };
  for (const auto& c : cases) {
    blackbox::TempDir dir;
    write_files(dir, c.before);
    const std::string script = shell_script("", c.args, c.out);
    const blackbox::Result r = in_shell(script, dir);
    EXPECT_EQ(crlf(c.err), r.err) << script;
    EXPECT_EQ(c.status, r.status) << script;
    EXPECT_EQ(c.after.empty() ? c.before : c.after, files_in(dir)) << script;
  }
}

// A reader that has gone: with SIGPIPE ignored the write fails with EPIPE
// and the run says so; with SIGPIPE at its default the platform ends it.
TEST(ReportWrites, ABrokenPipe) {
  for (bool ignored : {true, false}) {
    // A write to a broken pipe fails on Windows, as here with SIGPIPE ignored.
    if (!ignored && !test_platform::runs_here("SIGPIPE at its default", "no signals")) continue;
    for (const char* args : {"-v -mv a b", "-VA -mv a b"}) {
      blackbox::TempDir dir;
      write_files(dir, {{"a", "abc"}, {"b", "abc"}});
      int fds[2];
      ASSERT_EQ(0, pipe2(fds, O_CLOEXEC));
      ::close(fds[0]);  // nobody reads standard output any more
      const std::string script = shell_script(ignored ? "trap '' PIPE; " : "", args, "");
      const blackbox::Result r = in_shell(script, dir, fds[1]);
      ::close(fds[1]);
      if (ignored) {
        EXPECT_EQ(crlf("Cannot write standard output: Broken pipe\n"), r.err) << script;
        EXPECT_EQ(1, r.status) << script;
      } else {
        EXPECT_EQ(SIGPIPE, r.signal) << script << ": exit status " << r.status;
        EXPECT_EQ("", r.err) << script;
      }
      EXPECT_EQ((Files{{"a", "abc"}, {"b", "abc"}}), files_in(dir)) << script;
    }
  }
}

}  // namespace
