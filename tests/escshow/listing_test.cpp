/*
 * Checks the text that a Listing writes, against expected listings and by turning it back into its
 * input. list() builds the escape table, feeds a Listing, finishes it and returns what the
 * in-memory sink caught; read_back() undoes exact listings, for inputs too large to spell out. The
 * test of failed writes drives a Listing directly, since list() expects its feed to succeed.
 * finish() must follow the last feed, because a short last line without a line end is written only
 * then.
 */
#include "escshow/listing.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/support/fakes.hpp"

namespace {

using escshow::Compat;
using escshow::Layout;
using escshow::ListingOptions;

using Captured = fakes::MemorySink;
using fakes::bytes_of;

// The listing of INPUT, fed in one piece; checks that feeding it a byte at a
// time gives the same.
std::string list(std::string_view input, const ListingOptions& options, Compat compat = Compat::off,
                 Captured* writes = nullptr) {
  const escshow::EscapeTable table(options.layout, compat);
  Captured whole;
  escshow::Listing listing(table, options, whole);
  EXPECT_TRUE(listing.feed(bytes_of(input)));
  EXPECT_TRUE(listing.finish());

  Captured piecewise;
  escshow::Listing by_bytes(table, options, piecewise);
  // Single bytes exercise what is kept between feeds: the column, a half-filled line, a CR waiting
  // for the byte after it.
  for (std::size_t i = 0; i < input.size(); ++i) by_bytes.feed(bytes_of(input.substr(i, 1)));
  by_bytes.finish();
  EXPECT_EQ(whole.data, piecewise.data);
  if (writes != nullptr) *writes = whole;
  return whole.data;
}

ListingOptions exact(std::int32_t width) { return {.width = width}; }
ListingOptions continued(std::int32_t width, std::string_view marker = escshow::k_default_marker,
                         std::string_view indent = escshow::k_default_indent) {
  return {.width = width, .layout = Layout::continued, .marker = marker, .indent = indent};
}

// At width 79 the two characters of ^N still fit after 77 others (77 + 2 = 79) but not after 78,
// where the escape moves to the next line.
const std::string k_77(77, 'x');
const std::string k_78(78, 'x');
const std::string k_79(79, 'x');

TEST(ExactListing, LineLayout) {
  // A piece that does not fit gets one line break before it, even on an empty line, and is then
  // written whatever its size; ^N also ends its line. So width 0 turns "ab\nc" into an empty line,
  // a, b, ^N, another empty line and c.
  struct Case {
    std::int32_t width;
    std::string input, listing;
  } cases[] = {
      {79, "", ""},
      {79, "abc", "abc\n"},
      {79, "\r\n", "^R^N\n"},
      {79, "a\nb\n", "a^N\nb^N\n"},
      {79, "\t\f^!\x1a\x7f\x80\xff", "^T^F^^!^1a^7f^80^ff\n"},
      {79, k_77 + "\n", k_77 + "^N\n"},
      {79, k_78 + "\n", k_78 + "\n^N\n"},
      {79, k_79 + "\n", k_79 + "\n^N\n"},
      {79, k_79 + "y", k_79 + "\ny\n"},
      // An escape never spans two lines.
      {5, "abcd\x01", "abcd\n^01\n"},
      {6, "abc\x01", "abc^01\n"},
      // Below the width of an escape: an empty line before what cannot fit.
      {3, std::string("\x00\x01", 2), "^00\n^01\n"},
      {2, std::string(1, '\0'), "\n^00\n"},
      {2, "ab\n", "ab\n^N\n"},
      {1, "a^", "a\n^^\n"},
      {1, "^a", "\n^^\na\n"},
      {0, "ab\nc", "\na\nb\n^N\n\nc\n"},
      {-1, "ab\nc", "\na\nb\n^N\n\nc\n"},
      {INT32_MIN, "ab", "\na\nb\n"},
      {INT32_MAX, "ab\nc", "ab^N\nc\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.listing, list(c.input, exact(c.width)))
        << "width " << c.width << " input " << c.input;
  }
}

TEST(ExactListing, CompatibilityEscapes) {
  // The ^ is doubled in both modes, as a reader would otherwise take it for the start of an
  // escape.
  EXPECT_EQ("!&*?[]^^\n", list("!&*?[]^", exact(79)));
  EXPECT_EQ("^!^&^*^?^[^]^^\n", list("!&*?[]^", exact(79), Compat::on));
}

TEST(ContinuedListing, LineLayout) {
  const std::string k_75(75, 'x');
  // The indent counts toward the width, the marker does not: at width 3 with + and --, abc fills
  // the first line and each later line has room for one byte. A run of CRs is held back; it
  // vanishes before an NL or the end of the input and shows as one ^R before other bytes.
  struct Case {
    ListingOptions options;
    std::string input, listing;
  } cases[] = {
      {continued(79), "a\r\nb\r\r\nc\n", "a\nb\nc\n"},
      {continued(79), "a\rb", "a^Rb\n"},
      {continued(79), "a\r\r\rb", "a^Rb\n"},
      {continued(79), "ab\r", "ab\n"},
      {continued(79), "\r\r", ""},
      {continued(79), "a\tb", "a\tb\n"},
      {continued(79), "\x01\f^!", "^01^F^^!\n"},
      // b lands in column 8: at width 9 one more byte fits, at width 8 none.
      {continued(9), "a\tbc", "a\tb \\\n    c\n"},
      {continued(8), "a\tb", "a\t \\\n    b\n"},
      // A tab in column 75 passes the width test and runs to column 80.
      {continued(79), k_75 + "\ty", k_75 + "\t \\\n    y\n"},
      // A held CR is shown before the tab, 2 columns further; the test does
      // not count it.
      {continued(10), "a\r\tb", "a^R\t \\\n    b\n"},
      {continued(79), k_79 + "\n", k_79 + " \\\n    \n"},
      {continued(79), k_79 + "y\nz", k_79 + " \\\n    y\nz\n"},
      {continued(3, "+", ""), "abcdefg", "abc+\ndef+\ng\n"},
      {continued(3, "", ""), "abcd", "abc\nd\n"},
      {continued(3, "+", "--"), "abcde", "abc+\n--d+\n--e\n"},
      // The first line, and a line after a data line end, hold the marker alone.
      {continued(0), "ab\nc", " \\\n    a \\\n    b \\\n    \n \\\n    c\n"},
      {continued(-5, "+", ""), "ab", "+\na+\nb\n"},
      // A CR held over a wrap shows on the new line, past the width.
      {continued(2, "+", ""), "ab\rc", "ab+\n^Rc\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.listing, list(c.input, c.options))
        << "width " << c.options.width << " input " << c.input;
  }
}

// A minimal reader of the format, to check that exact listings restore
// their input.
std::string read_back(const std::string& listing) {
  std::string bytes;
  auto hex = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
  for (std::size_t i = 0; i < listing.size(); ++i) {
    const char c = listing[i];
    // Line breaks are layout only; an NL of the input stands in the listing as ^N.
    if (c == '\n' || c == '\r') continue;
    if (c != '^') {
      bytes += c;
      continue;
    }
    const char e = listing.at(++i);
    if ((e >= '0' && e <= '9') || (e >= 'a' && e <= 'f')) {
      // For ^1a this is 1 * 16 + 10 = 26. Case matters: ^f starts a hex pair, while ^F is a form
      // feed.
      bytes += static_cast<char>(hex(e) * 16 + hex(listing.at(++i)));
    } else {
      bytes += e == 'N' ? '\n' : e == 'R' ? '\r' : e == 'T' ? '\t' : e == 'F' ? '\f' : e;
    }
  }
  return bytes;
}

TEST(ExactListing, ReadsBackAtEveryWidth) {
  // The fixed seed repeats the same input in each run. All 256 byte values come first; the random
  // part is rich in NL, so lines both end early and get wrapped.
  std::mt19937 random(7);
  std::string input;
  for (int i = 0; i < 256; ++i) input += static_cast<char>(i);
  for (int i = 0; i < 3000; ++i)
    input += static_cast<char>(random() % 4 == 0 ? '\n' : random() % 256);
  for (std::int32_t width = -2; width <= 40; ++width) {
    for (Compat compat : {Compat::off, Compat::on}) {
      const std::string listing = list(input, exact(width), compat);
      ASSERT_EQ(input, read_back(listing)) << width;
      std::size_t line_start = 0;
      for (std::size_t nl = listing.find('\n'); nl != std::string::npos;
           nl = listing.find('\n', line_start)) {
        const std::string line = listing.substr(line_start, nl - line_start);
        for (char c : line) ASSERT_TRUE(c >= 0x20 && c <= 0x7E) << width;
        // The longest escapes, such as ^00, take three characters, so from width 3 on no line may
        // pass the width.
        if (width >= 3) {
          ASSERT_LE(line.size(), static_cast<std::size_t>(width)) << line;
        }
        line_start = nl + 1;
      }
      ASSERT_EQ(listing.size(), line_start) << "the listing ends with a line end";
    }
  }
}

TEST(LineBuffer, LinesLongerThanTheBufferGoOutInPieces) {
  std::string input(5000, 'a');
  input += "\n";
  input += std::string(3000, '\x01');
  const std::string tail = [] {
    std::string t;
    for (int i = 0; i < 3000; ++i) t += "^01";
    return t;
  }();
  Captured writes;
  EXPECT_EQ(std::string(5000, 'a') + "^N\n" + tail + "\n",
            list(input, exact(INT32_MAX), Compat::off, &writes));
  EXPECT_GT(writes.writes.size(), 10U);
  for (const std::string& w : writes.writes) EXPECT_LE(w.size(), escshow::k_line_buffer_size);

  // Widths around the buffer size, with the longest marker and indent.
  const std::string marker(79, 'M');
  const std::string indent(79, 'I');
  for (std::int32_t width : {900, 1000, 1020, 1024, 1030, 5000}) {
    const std::string out = list(std::string(12000, 'a'), continued(width, marker, indent));
    std::string expected;
    std::size_t left = 12000;
    for (bool first = true; left > 0; first = false) {
      // At width 900 the first line takes 900 bytes and the following ones 900 - 79 = 821, which
      // makes 15 lines with 427 bytes on the last.
      const std::size_t room = static_cast<std::size_t>(width) - (first ? 0 : indent.size());
      const std::size_t take = std::min(left, room);
      expected += (first ? "" : indent) + std::string(take, 'a');
      left -= take;
      expected += left > 0 ? marker + "\n" : "\n";
    }
    EXPECT_EQ(expected, out) << width;
    EXPECT_EQ(std::string(12000, 'a'), read_back(list(std::string(12000, 'a'), exact(width))));
  }
}

TEST(LineWriter, AFailedWriteStopsTheListing) {
  const escshow::EscapeTable table(Layout::exact, Compat::off);
  for (int fail_at : {1, 2, 3}) {
    Captured out = Captured::failing_at_call(fail_at);
    escshow::Listing listing(table, exact(79), out);
    // The three full lines are written during this feed while "four" waits for its line end, so
    // each fail_at from 1 to 3 strikes inside it.
    const bool fed = listing.feed(bytes_of("one\ntwo\nthree\nfour"));
    EXPECT_EQ(fail_at > 3, fed);
    // The failure is remembered: later calls return false as well, and the call count shows that
    // they do not try the sink again.
    EXPECT_FALSE(listing.feed(bytes_of("more\n")));
    EXPECT_FALSE(listing.finish());
    EXPECT_EQ(fail_at, out.calls) << "nothing is written after the failure";
  }
  // The last line's write can fail too, and a long line's first piece.
  Captured last = Captured::failing_at_call(1);
  escshow::Listing ending(table, exact(79), last);
  EXPECT_TRUE(ending.feed(bytes_of("abc")));
  EXPECT_FALSE(ending.finish());
  Captured piece = Captured::failing_at_call(1);
  escshow::Listing long_line(table, exact(INT32_MAX), piece);
  // 5000 characters overrun the line buffer, so the first piece goes out, and fails, before any
  // line end or finish().
  EXPECT_FALSE(long_line.feed(bytes_of(std::string(5000, 'a'))));
  EXPECT_EQ(1, piece.calls);
}

}  // namespace
