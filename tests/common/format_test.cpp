/*
 * Checks the formatter's output for each kind of directive, then its fallback when arguments are
 * missing or of the wrong kind.
 */
#include "common/streams/format.hpp"

#include <gtest/gtest.h>

namespace {

using common::format;

TEST(Format, Directives) {
  EXPECT_EQ("SKIP a.txt (binary data)\n", format("SKIP %s (binary data)\n", {"a.txt"}));
  EXPECT_EQ("ab            \t|", format("%-14s\t|", {"ab"}));
  EXPECT_EQ("a-name-longer-than-14\t|", format("%-14s\t|", {"a-name-longer-than-14"}));
  EXPECT_EQ("[\xe9]", format("[%c]", {0xe9}));
  EXPECT_EQ("-12 4500000001", format("%d %ld", {-12, 4500000001LL}));
  EXPECT_EQ("       5|123456789", format("%8ld|%8ld", {5, 123456789}));
  EXPECT_EQ("      -5", format("%8ld", {-5}));
  // The width is a minimum: 256 keeps its three digits.
  EXPECT_EQ("0a ff 0a 100", format("%02x %2.2x %2.2x %02x", {10, 255, 10, 256}));
  // The int -1 gives eight digits, yet 2^32 keeps its ninth.
  EXPECT_EQ("00000000 ffffffff 100000000", format("%08lx %08lx %08lx", {0, -1, 0x100000000LL}));
  EXPECT_EQ("100%", format("100%%", {}));
  EXPECT_EQ("nllast=1 strip=0", format("nllast=%d strip=%d", {true, false}));
}

TEST(Format, MissingOrWrongArgumentsAreShownAsQuestionMarks) {
  EXPECT_EQ("a ? ?", format("a %s %d", {}));
  // A mismatched argument is still used up; otherwise %s would print "text" here.
  EXPECT_EQ("? ?", format("%d %s", {"text", 5}));
  EXPECT_EQ("%s", format("%s", {"%s"}));  // values are never read as formats
}

}  // namespace
