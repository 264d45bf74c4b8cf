// Shared pieces of the eolmend black-box tests.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "common/cli/version.hpp"
#include "tests/support/blackbox.hpp"
#include "tests/support/platform.hpp"

namespace eolmend_test {

// The help screen as it reaches the error stream.
inline const std::string k_help_text =
    "\n"
    "This command adds CR's to the specified INPUT-FILE(s).\n"
    "Multiple CR's in a row are always removed, even in middle of a line.\n"
    "The result replaces the original file; the date/time is preserved.\n"
    "\n"
    "Usage:  eolmend   [ OPTIONS ]  INPUT-FILE  ...\n"
    "\n"
    "eolmend (eoltools " EOLTOOLS_VERSION
    "), OPTIONS include:\n"
    "\n"
    "   -add         add CR before NL (the default on a PC)\n"
    "   -rm          turn CRNL into NL (the default on a Unix system)\n"
    "   -q           quietly, supress warning about binary files\n"
    "   -sbl         Strip blank lines (white space is not blank)\n"
    "   -noskip      Do not skip binary files\n"
    "   -safe        never over-write a pre-existing temp file\n"
    "   -np          do not preserve the date/time\n"
    "   -i ####      Increment current time by #### (-3600 = minus 1hr)\n"
    "   -7bit        convert various 8 bit characters to 7 bit\n"
    "   -equal       remove equal sign escapes\n"
    "\n"
    "(Options may be in any order and come before first INPUT-FILE.)\n"
    "\n";
// Built from k_help_text, which must stay above it: both strings are set up at run time, in the
// order of their definitions.
inline const std::string k_help = blackbox::crlf(k_help_text);

// What eolmend's default line end (no -add, no -rm) makes of a file, given
// as NL_TEXT, the result on Linux: there every line ends in NL alone, on
// Windows in CR NL. Rows that rest on the default say so through this, and
// keep one expectation for both.
inline std::string by_default(const std::string& nl_text) {
  return test_platform::k_windows ? blackbox::crlf(nl_text) : nl_text;
}

// Runs eolmend in DIR with ARGS.
inline blackbox::Result mend(const blackbox::TempDir& dir, std::vector<std::string> args,
                             blackbox::Run how = {}) {
  // HOW is a copy: the caller's other settings, such as a time limit, go through, while any args
  // or cwd it holds are overwritten. Running in DIR lets tests pass bare names, which the messages
  // then repeat.
  how.args = std::move(args);
  how.cwd = dir.path();
  return blackbox::run(EOLMEND_PATH, how);
}

// The file's own metadata, a link not followed.
inline struct stat info_of(const std::string& path) {
  // Zeroed first, so a failed lstat gives zero fields, not garbage. The check is an EXPECT because
  // gtest's ASSERT macros cannot be used in a function that returns a value; the caller goes on
  // after a failure.
  struct stat info {};
  EXPECT_EQ(0, lstat(path.c_str(), &info)) << path;
  return info;
}

}  // namespace eolmend_test
