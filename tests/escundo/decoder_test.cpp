#include "escundo/decoder.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "common/streams/stream.hpp"
#include "tests/support/blackbox.hpp"
#include "tests/support/fakes.hpp"

namespace {

using DecodeEnd = common::PumpEnd;
using escundo::Decoder;

using fakes::bytes_of;
using fakes::MemorySink;

// Keeps what it is given; refuses every write from the (N+1)th on.
MemorySink allowing(int writes) {
  return writes < 0 ? MemorySink() : MemorySink::failing_at_call(writes + 1);
}

std::string feed(std::initializer_list<std::string_view> chunks) {
  Decoder decoder;
  MemorySink out;
  for (std::string_view chunk : chunks) EXPECT_TRUE(decoder.feed(bytes_of(chunk), out));
  return out.data;
}

std::string hex(const std::string& bytes) {
  std::string text;
  char two[4];
  for (unsigned char c : bytes) {
    std::snprintf(two, sizeof two, "%02x ", c);
    text += two;
  }
  return text;
}

struct Row {
  std::string listing;
  std::string bytes;
};

const Row k_rows[] = {
    {"^41^0aA^N", "A\nA\n"},
    {"^N^R^T^F", "\n\r\t\f"},
    {"^^^!^&^*^?^[^]", "^!&*?[]"},
    {"^9f^ff^00^1a^7f", "\x9f\xff" + std::string(1, '\0') + "\x1a\x7f"},
    // Only lower-case hex digits and the four upper-case letters are special.
    {"^A^n^r^t^E^Z^ ", "AnrtEZ "},
    {"^F0", "\f0"},
    // A malformed second digit is taken by the arithmetic.
    {"^0A^0x^0G^f^", "\xea\x21\xf0\xf7"},
    // ^ right before a line break is NL; an escape goes on across one.
    {"^\nx", "\nx"},
    {"^4\n1",
     "\xf3"
     "1"},
    {"a\nb\r\nc\r\n\n", "abc"},
    {"\t \"\\~", "\t \"\\~"},
    // An escape cut off by the end writes nothing.
    {"ab^", "ab"},
    {"ab^4", "ab"},
    {"", ""},
};

TEST(Decoder, ListingsAndTheirBytes) {
  for (const Row& row : k_rows) {
    EXPECT_EQ(hex(row.bytes), hex(feed({row.listing}))) << row.listing;
  }
}

TEST(Decoder, StateCarriesAcrossChunks) {
  for (const Row& row : k_rows) {
    const std::string_view listing = row.listing;
    for (std::size_t cut = 0; cut <= listing.size(); ++cut) {
      EXPECT_EQ(hex(row.bytes), hex(feed({listing.substr(0, cut), listing.substr(cut)})))
          << row.listing << " cut at " << cut;
    }
    Decoder decoder;
    MemorySink out;
    for (char c : listing) decoder.feed(bytes_of(std::string_view(&c, 1)), out);
    EXPECT_EQ(hex(row.bytes), hex(out.data)) << row.listing;
  }
}

TEST(Decoder, EveryByteValue) {
  std::string all;
  std::string hex_listing;
  std::string literal_listing;
  std::string literals;
  char escape[4];
  for (int b = 0; b < 256; ++b) {
    all.push_back(static_cast<char>(b));
    std::snprintf(escape, sizeof escape, "^%02x", b);
    hex_listing += escape;
    if (b != '\n' && b != '\r' && b != '^') {
      literal_listing.push_back(static_cast<char>(b));
      literals.push_back(static_cast<char>(b));
    }
    // ^ and any byte that is not a hex digit or a named letter is that byte.
    const bool hex_digit = (b >= '0' && b <= '9') || (b >= 'a' && b <= 'f');
    const bool named = b == 'N' || b == 'R' || b == 'T' || b == 'F';
    if (!hex_digit && !named) {
      const char pair[2] = {'^', static_cast<char>(b)};
      EXPECT_EQ(std::string(1, static_cast<char>(b)), feed({std::string_view(pair, 2)})) << b;
    }
  }
  EXPECT_EQ(hex(all), hex(feed({hex_listing})));
  EXPECT_EQ(hex(literals), hex(feed({literal_listing})));
}

TEST(Decoder, StateTellsWhereAnEscapeStands) {
  Decoder decoder;
  MemorySink out;
  EXPECT_EQ(Decoder::State::between_escapes, decoder.state());
  decoder.feed(bytes_of("x^"), out);
  EXPECT_EQ(Decoder::State::after_escape, decoder.state());
  decoder.feed(bytes_of("7"), out);
  EXPECT_EQ(Decoder::State::after_hex_digit, decoder.state());
  decoder.feed(bytes_of("e"), out);
  EXPECT_EQ(Decoder::State::between_escapes, decoder.state());
  EXPECT_EQ("x~", out.data);
}

TEST(Decoder, LongListingCrossesTheOutputBuffer) {
  // Escapes straddle every piece boundary of the decoder's buffer.
  std::string listing;
  std::string bytes;
  for (int i = 0; i < 60000; ++i) {
    listing += i % 3 == 0 ? "^7e" : (i % 3 == 1 ? "q\n" : "^N");
    bytes += i % 3 == 0 ? '~' : (i % 3 == 1 ? 'q' : '\n');
  }
  EXPECT_EQ(bytes, feed({listing}));
}

TEST(Decoder, StopsAtTheFirstFailedWrite) {
  const std::string listing(100000, 'z');
  Decoder decoder;
  MemorySink fails_at_once = allowing(0);
  EXPECT_FALSE(decoder.feed(bytes_of(listing), fails_at_once));
  EXPECT_EQ(1, fails_at_once.refused);

  Decoder second;
  MemorySink fails_later = allowing(2);
  EXPECT_FALSE(second.feed(bytes_of(listing), fails_later));
  EXPECT_EQ(1, fails_later.refused);
  EXPECT_LT(fails_later.data.size(), listing.size());
}

// Through the text-mode stream, as the program reads its input.
DecodeEnd decode_file(const std::string& path, std::string& got, int writes_allowed = -1) {
  int error = 0;
  auto in = common::StreamReader::open(path.c_str(), common::OpenMode::read_text, error);
  EXPECT_TRUE(in.has_value()) << error;
  if (!in) return DecodeEnd::read_failed;
  Decoder decoder;
  MemorySink out = allowing(writes_allowed);
  const DecodeEnd end = escundo::decode(*in, decoder, out);
  got = out.data;
  return end;
}

TEST(Decode, ReadsThroughTheTextModeStream) {
  const Row rows[] = {
      // CR NL line ends read like NL line ends; CRs vanish wherever they stand.
      {"^4\r\n1^\r\nx\r^\r4\r1",
       "\xf3"
       "1\nxA"},
      // A raw 0x1A ends the input.
      {"ab\x1a"
       "cd",
       "ab"},
      {"^6\x1a"
       "1",
       ""},
      {"\x1a", ""},
  };
  blackbox::TempDir dir;
  for (const Row& row : rows) {
    blackbox::write_file(dir / "listing", row.listing);
    std::string got;
    EXPECT_EQ(DecodeEnd::complete, decode_file(dir / "listing", got)) << row.listing;
    EXPECT_EQ(hex(row.bytes), hex(got)) << row.listing;
  }
}

TEST(Decode, ReadAndWriteFailuresAreTold) {
  blackbox::TempDir dir;
  std::string got;
  // Reading a directory fails: that is not the end of the input.
  EXPECT_EQ(DecodeEnd::read_failed, decode_file(dir.path(), got));
  blackbox::write_file(dir / "listing", std::string(200000, 'w'));
  EXPECT_EQ(DecodeEnd::write_failed, decode_file(dir / "listing", got, 1));
  EXPECT_EQ(DecodeEnd::complete, decode_file(dir / "listing", got));
  EXPECT_EQ(200000u, got.size());
}

}  // namespace
