/*
 * Exercises number parsing, the argument length limit and a table-driven option scan, each against
 * small literal cases. In the scan test the rows' callbacks write into a Picked while the scan
 * moves a position through argv; the outcome is judged by the refusal text, that position and,
 * where nothing was refused, the picked values. Each case starts with a fresh Picked at position
 * 1, so none depends on another.
 */
#include "common/cli/args.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "common/cli/messages.hpp"

namespace {

// Leading blanks and a sign are skipped, and digits count up to the first other byte, so "79x"
// gives 79. A sign with no digit right behind it gives no value. Larger numbers wrap: 4294967375
// is 2^32 + 79 and so gives 79.
TEST(NumericRule, Table) {
  struct Case {
    const char* text;
    std::optional<std::int32_t> value;
  } cases[] = {
      {"79", 79},
      {"+79", 79},
      {"   79", 79},
      {"\t\n79", 79},
      {"79x", 79},
      {"-1", -1},
      {"-3600", -3600},
      {"x79", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {" + 5", std::nullopt},
      {"2147483647", 2147483647},
      {"2147483648", INT32_MIN},  // only the low 32 bits are kept
      {"4294967375", 79},
      {"0012", 12},
  };
  for (const Case& c : cases) EXPECT_EQ(c.value, common::parse_number(c.text)) << c.text;
  // A minus sign still yields a full 32-bit pattern: -1 read as unsigned is 4294967295.
  EXPECT_EQ(4294967295U, static_cast<std::uint32_t>(*common::parse_number("-1")));
}

TEST(ArgumentLength, LimitIsInclusive) {
  EXPECT_FALSE(common::argument_too_long(std::string(79, 'a'), 79));
  EXPECT_TRUE(common::argument_too_long(std::string(80, 'a'), 79));
  EXPECT_FALSE(common::argument_too_long(std::string(259, 'a'), 259));
  EXPECT_TRUE(common::argument_too_long(std::string(260, 'a'), 259));
}

// A table of each kind of row, as the programs' scans use them.
struct Picked {
  bool flag = false;
  std::string named;  // -n's value, attached or next
  std::string next;   // -next's value, always the next argument
  int number = 0;
};

// "-n" stands before "-next", so a scan that took the first row beginning the argument would read
// "-next" as -n with the value "ext".
constexpr std::array<common::OptionWord<Picked>, 4> k_words = {{
    {"-f", [](Picked& p) { p.flag = true; }},
    {"-n",
     common::ValueAt::attached_or_next,
     {common::k_msg_no_file_name, 'n'},
     [](Picked& p, const char* value) { p.named = value; }},
    {"-next",
     common::ValueAt::next,
     {"no next\n"},
     [](Picked& p, const char* value) { p.next = value; }},
    {"-k",
     common::ValueAt::attached_or_next,
     {common::k_msg_no_number, 'k'},
     [](Picked& p, const char* text) {
       // Text without a number leaves the field alone and returns false, which brings up the row's
       // second message, as "-kx" shows.
       const auto value = common::parse_number(text);
       if (value) p.number = *value;
       return value.has_value();
     },
     {common::k_msg_bad_number, 'k'}},
}};

TEST(OptionTable, EachKindOfRow) {
  struct Case {
    std::vector<std::string> args;
    std::string refusal;  // the message, formatted; empty when the scan goes through
    Picked picked;
    int last;  // the position of the last argument examined
  } cases[] = {
      {{"-f"}, "", {.flag = true}, 1},
      {{"-nNAME"}, "", {.named = "NAME"}, 1},
      {{"-n", "-f"}, "", {.named = "-f"}, 2},
      {{"-n"}, "No file name specified after -n option.\n", {}, 1},
      // A whole word comes before a word that begins the argument.
      {{"-next", "v"}, "", {.next = "v"}, 2},
      {{"-next"}, "no next\n", {}, 1},
      {{"-nexts"}, "", {.named = "exts"}, 1},
      {{"-k", "-12x"}, "", {.number = -12}, 2},
      {{"-kx"}, "Bad number after -k option.\n", {}, 1},
      {{"-n", std::string(8, 'v')}, "Argument 2 is too long.\n", {}, 2},
      {{"-n", std::string(7, 'v')}, "", {.named = std::string(7, 'v')}, 2},
      {{"-F"}, "unknown\n", {}, 1},
  };
  for (const Case& c : cases) {
    std::vector<std::string> words = {"prog"};
    words.insert(words.end(), c.args.begin(), c.args.end());
    // These pointers lead into the strings of words, which must not grow or change from here on.
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    // With a limit of 7, the eight-letter value is refused and the seven-letter one passes.
    const common::Arguments args{static_cast<int>(words.size()), argv.data(), 7};
    Picked picked;
    int at = 1;
    // The position moves on only when the value is a separate argument: "-nNAME" ends at 1, "-n"
    // "-f" at 2.
    const auto refused =
        common::apply_option(k_words, args, at, picked, common::Refusal{"unknown\n"});
    const std::string what = c.args[0];
    std::string message;
    if (refused) {
      // Only some refusals carry a value for their message; the others are formatted with none.
      message = refused->arg ? common::format(refused->message, {*refused->arg})
                             : common::format(refused->message, {});
    }
    EXPECT_EQ(c.refusal, message) << what;
    EXPECT_EQ(c.last, at) << what;
    if (!refused) {
      EXPECT_EQ(c.picked.flag, picked.flag) << what;
      EXPECT_EQ(c.picked.named, picked.named) << what;
      EXPECT_EQ(c.picked.next, picked.next) << what;
      EXPECT_EQ(c.picked.number, picked.number) << what;
    }
  }
  // No refusal for an unknown word: it is passed over.
  std::string word = "-F";
  char* argv[] = {word.data(), word.data(), nullptr};
  Picked picked;
  int at = 1;
  EXPECT_FALSE(common::apply_option(k_words, {2, argv, std::nullopt}, at, picked, std::nullopt));
}

}  // namespace
