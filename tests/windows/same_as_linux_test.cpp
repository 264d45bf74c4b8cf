// The Windows programs against the Linux programs of the same source tree:
// each run below is made once with each build, in two fresh folders holding
// the same files, and everything it leaves must agree byte for byte: the
// standard output, the standard error, the exit status and every file of
// the folder afterwards. The only difference by design, eolmend's default
// line end, is kept out by naming -add or -rm in every eolmend run but the
// one test that compares the Windows default with the Linux -add.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tests/support/blackbox.hpp"

namespace {

using blackbox::Files;
using blackbox::Input;
using Words = std::vector<std::string>;

struct Program {
  const char* windows;
  const char* linux_build;
};
const Program k_eolmend{EOLMEND_PATH, LINUX_EOLMEND_PATH};
const Program k_escshow{ESCSHOW_PATH, LINUX_ESCSHOW_PATH};
const Program k_escundo{ESCUNDO_PATH, LINUX_ESCUNDO_PATH};
const Program k_duocheck{DUOCHECK_PATH, LINUX_DUOCHECK_PATH};

struct Case {
  std::string name;
  Files files;
  Words args;
  Input input = Input::null;
  std::string stdin_data;
};

struct Outcome {
  blackbox::Result result;
  Files files;
};

Outcome run_in_fresh_folder(const std::string& program, const Case& c, const Words& args) {
  blackbox::TempDir dir;
  blackbox::write_files(dir, c.files);
  blackbox::Run how;
  how.args = args;
  how.input = c.input;
  how.stdin_data = c.stdin_data;
  how.cwd = dir.path();
  return {blackbox::run(program, how), blackbox::files_in(dir)};
}

// Runs C with both builds (ARGS for the Windows one, LINUX_ARGS for the
// Linux one, C's own arguments when empty) and compares what each left.
void expect_same(const Program& program, const Case& c, const Words& linux_args = {}) {
  SCOPED_TRACE(c.name);
  const Outcome win = run_in_fresh_folder(program.windows, c, c.args);
  const Outcome lin =
      run_in_fresh_folder(program.linux_build, c, linux_args.empty() ? c.args : linux_args);
  ASSERT_FALSE(win.result.timed_out);
  ASSERT_FALSE(lin.result.timed_out);
  // EXPECT_TRUE on the comparison keeps megabytes of bytes out of the log;
  // the sizes say where to look.
  EXPECT_TRUE(lin.result.out == win.result.out)
      << "standard output: Linux " << lin.result.out.size() << " bytes, Windows "
      << win.result.out.size() << (win.result.out.size() < 400 ? ": " + win.result.out : "");
  EXPECT_EQ(lin.result.err, win.result.err);
  EXPECT_EQ(lin.result.status, win.result.status);
  EXPECT_EQ(lin.result.signal, win.result.signal);
  ASSERT_EQ(lin.files.size(), win.files.size());
  for (std::size_t i = 0; i < lin.files.size(); ++i) {
    EXPECT_EQ(lin.files[i].first, win.files[i].first);
    EXPECT_TRUE(lin.files[i].second == win.files[i].second)
        << lin.files[i].first << ": Linux " << lin.files[i].second.size() << " bytes, Windows "
        << win.files[i].second.size();
  }
}

// Inputs that reach every branch of the conversions and listings: line ends
// of each kind and runs of CR, blank lines, 8-bit characters, equal-sign
// escapes, the escapes' own ^, Ctrl-Z, NUL and other control bytes, long
// lines, an empty file, every byte value, and seeded random mixtures of the
// bytes that matter.
std::vector<std::pair<std::string, std::string>> inputs() {
  std::vector<std::pair<std::string, std::string>> all = {
      {"crnl", "one\r\ntwo\r\n"},
      {"nl", "one\ntwo\nthree"},
      {"mixed", "a\r\nb\nc\r\r\nd\re\r"},
      {"blank", "a\r\n\r\n  \n\t\n\nb\n  c\n"},
      {"quotes", "\x93quoted\x94 \x91single\x92 \x96 dash \x85\xa0\xe9\r\n"},
      {"equal", "a=3Db=91=\r\nc=\nd=3d=B4=\n"},
      {"escapes", "^ ^^ ^N ^R\t\f!&*?[]\x7f\r\n"},
      {"ctrlz",
       "before\r\n\x1a"
       "after\r\n"},
      {"binary", std::string("text\r\nmore\n\x01rest\n\0\0end", 24)},
      {"long", std::string(3000, 'x') + "\r\n" + std::string(70000, 'y') + "\n"},
      {"empty", ""},
  };
  std::string every;
  for (int value = 0; value < 256; ++value) every += static_cast<char>(value);
  all.emplace_back("bytes", every + every);
  std::mt19937 random(20240611);
  const std::string alphabet = std::string("ab \t\r\n\r\n\x1a^=3D\x93\x01\xff", 17) + '\0';
  for (const std::size_t size : {100, 5000, 300000}) {
    std::string blob;
    for (std::size_t i = 0; i < size; ++i) blob += alphabet[random() % alphabet.size()];
    all.emplace_back("random" + std::to_string(size), blob);
  }
  return all;
}

Files all_inputs() {
  Files files;
  for (const auto& [name, bytes] : inputs()) files.emplace_back(name + ".txt", bytes);
  return files;
}

Words names_of(const Files& files) {
  Words names;
  for (const auto& file : files) names.push_back(file.first);
  return names;
}

// Every input in one run per set of options: the files, the reports and
// the skips must agree.
TEST(SameAsLinux, EolmendOnEveryInput) {
  const Files files = all_inputs();
  const std::vector<Words> option_sets = {
      {"-add"},
      {"-rm"},
      {"-add", "-V"},
      {"-rm", "-v"},
      {"-rm", "-sbl"},
      {"-add", "-sbl"},
      {"-add", "-7bit"},
      {"-rm", "-equal", "-V"},
      {"-add", "-noskip"},
      {"-rm", "-noskip", "-sbl", "-7bit", "-equal"},
      {"-rm", "-q"},
      {"-check", "-add"},
      {"-check", "-rm", "-noskip"},
  };
  for (const Words& options : option_sets) {
    Words args = options;
    for (const std::string& name : names_of(files)) args.push_back(name);
    std::string name;
    for (const std::string& option : options) name += option + " ";
    expect_same(k_eolmend, {name, files, args});
  }
}

// The default line end of each: CR NL on Windows, as -add gives on Linux.
TEST(SameAsLinux, EolmendDefaultIsAddOnWindows) {
  const Files files = all_inputs();
  Words args = names_of(files);
  Words linux_args = {"-add"};
  linux_args.insert(linux_args.end(), args.begin(), args.end());
  expect_same(k_eolmend, {"default", files, args}, linux_args);
  args.insert(args.begin(), "-V");
  linux_args.insert(linux_args.begin(), "-V");
  expect_same(k_eolmend, {"default -V", files, args}, linux_args);
}

TEST(SameAsLinux, EolmendArgumentErrorsAndSkips) {
  const Files files = {{"f", "a\n"}, {"plus+", "p\r\n"}, {"t.tx+", "old"}, {"t.txt", "t\n"}};
  const std::vector<Words> arg_sets = {
      {},
      {"-i"},
      {"-ix", "f"},
      {"-bogus", "f"},
      {"--help"},
      {"--version"},
      {"-rm", "missing", "plus+", "f", "-add"},
      {"-add", "-safe", "t.txt", "f"},
      {"-rm", std::string(300, 'n')},
      {"-rm", "-i", "60", "f"},
  };
  for (const Words& args : arg_sets) {
    expect_same(k_eolmend, {args.empty() ? "no arguments" : args[0], files, args});
  }
}

TEST(SameAsLinux, EscshowOnEveryInput) {
  const std::vector<Words> option_sets = {
      {},
      {"-qz"},
      {"-w", "20"},
      {"-w1"},
      {"-cont"},
      {"-cont", "-w", "30", "-cstr", " //", "-cind", ">"},
      {"-o", "out.lst"},
      {"-qz", "-cont", "-o", "out.lst"},
  };
  for (const auto& [name, bytes] : inputs()) {
    for (const Words& options : option_sets) {
      Words args = options;
      args.push_back("in");
      expect_same(k_escshow, {name + " " + std::to_string(args.size()), {{"in", bytes}}, args});
    }
  }
}

// Standard input read as a file in text mode, with and without a named output.
TEST(SameAsLinux, EscshowOnStandardInput) {
  for (const auto& [name, bytes] : inputs()) {
    for (const Words& args : {Words{}, Words{"-o", "out.lst"}, Words{"-cont"}}) {
      expect_same(k_escshow,
                  {name + " stdin " + std::to_string(args.size()), {}, args, Input::file, bytes});
    }
  }
}

TEST(SameAsLinux, EscshowArgumentErrors) {
  const std::vector<Words> arg_sets = {
      {"-w"},        {"-w", "x", "in"}, {"-o"},          {"-x", "in"},       {"--help"},
      {"--version"}, {"missing"},       {"in", "extra"}, {"-o", "in", "in"},
  };
  for (const Words& args : arg_sets) expect_same(k_escshow, {args[0], {{"in", "a\n"}}, args});
}

// Listings made by the Linux escshow, decoded by both escundo builds.
TEST(SameAsLinux, EscundoOnListingsOfEveryInput) {
  const std::vector<Words> listing_options = {{}, {"-qz", "-w", "17"}, {"-cont"}};
  for (const auto& [name, bytes] : inputs()) {
    for (const Words& options : listing_options) {
      blackbox::TempDir dir;
      blackbox::write_file(dir / "in", bytes);
      Words args = options;
      args.insert(args.end(), {"-o", "in.lst", "in"});
      blackbox::Run how;
      how.args = args;
      how.cwd = dir.path();
      ASSERT_EQ(0, blackbox::run(LINUX_ESCSHOW_PATH, how).status) << name;
      const std::string listing = blackbox::read_file(dir / "in.lst");
      const std::string label = name + " " + std::to_string(options.size());
      expect_same(k_escundo, {label + " -o", {{"in.lst", listing}}, {"in.lst", "-o", "out"}});
      expect_same(k_escundo, {label + " stdout", {{"in.lst", listing}}, {"in.lst"}});
      expect_same(k_escundo,
                  {label + " stdin", {}, {"-o", "out"}, Input::file, blackbox::crlf(listing)});
    }
  }
}

TEST(SameAsLinux, EscundoArgumentErrorsAndBadListings) {
  const Files files = {{"bad.lst", "a^Zb^\r\n^"}, {"in.lst", "abc^N\n"}};
  const std::vector<Words> arg_sets = {
      {},
      {"-o"},
      {"-x"},
      {"--help"},
      {"--version"},
      {"missing"},
      {"bad.lst"},
      {"bad.lst", "-o", "out"},
      {"in.lst", "extra", "-o", "out"},
      {"-o", "in.lst", "in.lst"},
  };
  for (const Words& args : arg_sets) {
    expect_same(k_escundo, {args.empty() ? "no arguments" : args[0], files, args});
  }
}

// Each pair of inputs, with each level of report and the move.
TEST(SameAsLinux, DuocheckOnPairsOfInputs) {
  const auto all = inputs();
  const std::vector<Words> option_sets = {{}, {"-s"}, {"-v"}, {"-V"}, {"-VA"}, {"-mv", "-v"}};
  for (std::size_t i = 0; i + 1 < all.size(); i += 2) {
    const Files pair = {{"a", all[i].second}, {"b", all[i + 1].second}, {"c", all[i].second}};
    for (const Words& options : option_sets) {
      // -VA of the large ones is mostly the same hex many times over.
      if (!options.empty() && options[0] == "-VA" &&
          all[i].second.size() + all[i + 1].second.size() > 20000)
        continue;
      for (const Words& names : {Words{"a", "b"}, Words{"a", "c"}}) {
        Words args = names;
        args.insert(args.end(), options.begin(), options.end());
        expect_same(k_duocheck, {all[i].first + "/" + all[i + 1].first + " " + names[1] +
                                     (options.empty() ? "" : " " + options[0]),
                                 pair, args});
      }
    }
  }
}

TEST(SameAsLinux, DuocheckArgumentErrors) {
  const Files files = {{"a", "x\n"}, {"b", "y\n"}};
  const std::vector<Words> arg_sets = {
      {},         {"a"},         {"a", "missing"}, {"missing", "a"}, {"-x", "a", "b"},
      {"--help"}, {"--version"}, {"a", "b", "c"},  {"a", "a", "-v"},
  };
  for (const Words& args : arg_sets) {
    expect_same(k_duocheck, {args.empty() ? "no arguments" : args[0], files, args});
  }
}

}  // namespace
