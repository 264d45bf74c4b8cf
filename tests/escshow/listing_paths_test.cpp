// The listing writer on every dispatch path of the scanning kernels against
// a model that lists one byte at a time, write for write, on seeded inputs
// full of the bytes that take a step of their own and of runs that end
// near the width.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "escshow/listing.hpp"
#include "tests/support/fakes.hpp"
#include "tests/support/targets.hpp"

namespace {

using escshow::Compat;
using escshow::Layout;
using escshow::ListingOptions;
using fakes::MemorySink;

// The listing one byte at a time: the width test, the held CR, the tab
// stop, the wrap and the buffer's partial writes, each spelled out.
class Model {
 public:
  Model(const escshow::EscapeTable& table, const ListingOptions& options, common::ByteSink& out)
      : table_(table), options_(options), out_(out) {}

  bool feed(std::string_view bytes) {
    for (const char c : bytes) {
      if (!ok_ || !step(static_cast<std::uint8_t>(c))) return ok_ = false;
    }
    return ok_;
  }
  bool finish() {
    if (!ok_) return false;
    if (line_.empty() && !sent_part_) return true;
    return put("\n") && send(true);
  }
  // What the buffer holds and has not written yet.
  const std::string& pending() const { return line_; }

 private:
  bool step(std::uint8_t byte) {
    const bool continued = options_.layout == Layout::continued;
    if (column_ + table_.length(byte) > options_.width && !wrap()) return false;
    if (continued && byte == '\r') {
      held_cr_ = true;
      return true;
    }
    if (continued && byte == '\n') {
      held_cr_ = false;
      if (!put("\n") || !send(true)) return false;
      column_ = 0;
      return true;
    }
    if (continued && byte == '\t') column_ = (column_ + 8) / 8 * 8 - 1;
    // Two escapes must fit the buffer, or the line so far goes out.
    if (line_.size() + 8 > escshow::k_line_buffer_size && !send(false)) return false;
    if (held_cr_) {
      held_cr_ = false;
      escape('\r');
    }
    escape(byte);
    if (!continued && byte == '\n') {
      line_ += '\n';
      if (!send(true)) return false;
      column_ = 0;
    }
    return true;
  }
  void escape(std::uint8_t byte) {
    line_ += table_.lookup(byte);
    column_ += table_.length(byte);
  }
  bool wrap() {
    if (options_.layout == Layout::exact) {
      if (!put("\n") || !send(true)) return false;
      column_ = 0;
      return true;
    }
    if (!put(options_.marker) || !put("\n") || !send(true) || !put(options_.indent)) return false;
    column_ = static_cast<std::int64_t>(options_.indent.size());
    return true;
  }
  bool put(std::string_view text) {
    for (const char c : text) {
      if (line_.size() == escshow::k_line_buffer_size && !send(false)) return false;
      line_ += c;
    }
    return true;
  }
  bool send(bool line_done) {
    if (ok_ && !line_.empty()) {
      ok_ =
          out_.write_all({reinterpret_cast<const std::uint8_t*>(line_.data()), line_.size()}) == 0;
    }
    line_.clear();
    sent_part_ = !line_done;
    return ok_;
  }

  const escshow::EscapeTable& table_;
  ListingOptions options_;
  common::ByteSink& out_;
  std::string line_;
  std::int64_t column_ = 0;
  bool sent_part_ = false;
  bool held_cr_ = false;
  bool ok_ = true;
};

// Seeded input: runs of printable text whose lengths sit around the width,
// mixed with the bytes that escape or take a step.
std::string seeded_input(std::mt19937& random, std::int32_t width, std::size_t size) {
  static constexpr std::string_view k_special = "\n\r\t^\f!&*?[]\x1a\x7f\x80\xff\x00\x01 ~";
  std::string input;
  while (input.size() < size) {
    switch (random() % 6) {
      case 0: {  // a run ending a few columns either side of the width
        const std::int64_t around = std::clamp<std::int64_t>(width, 0, 2000);
        const auto length =
            static_cast<std::size_t>(std::max<std::int64_t>(0, around - 4 + random() % 9));
        for (std::size_t i = 0; i < length; ++i) input += static_cast<char>('a' + random() % 26);
        break;
      }
      case 1:
      case 2:
        input += k_special[random() % k_special.size()];
        break;
      case 3:
        input += static_cast<char>(random() % 256);
        break;
      case 4:
        input += random() % 2 == 0 ? "\r\n" : "\n";
        break;
      default:
        for (std::size_t i = random() % 40; i > 0; --i)
          input += static_cast<char>(0x20 + random() % 95);
        break;
    }
  }
  input.resize(size);
  return input;
}

struct Outcome {
  std::vector<std::string> pieces;
  std::vector<std::string> after_feed;  // the output shown after each feed
  bool fed = true;
  bool finished = true;
  int calls = 0;
};

// Feeds INPUT in seeded pieces; SHOWN tells what the output holds so far.
template <typename Lister, typename Shown>
Outcome list_in_pieces(Lister& lister, const MemorySink& out, std::string_view input, unsigned seed,
                       Shown shown) {
  std::mt19937 random(seed);
  Outcome run;
  for (std::size_t at = 0; at < input.size();) {
    const std::size_t piece = std::min<std::size_t>(input.size() - at, 1 + random() % 3000);
    if (!lister.feed(input.substr(at, piece))) run.fed = false;
    run.after_feed.push_back(shown());
    at += piece;
  }
  run.finished = lister.finish();
  run.pieces = out.writes;
  run.calls = out.calls;
  return run;
}

// Adapts the listing to the model's string feed.
struct Fast {
  escshow::Listing& listing;
  bool feed(std::string_view bytes) {
    return listing.feed({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  }
  bool finish() { return listing.finish(); }
};

struct Case {
  const escshow::EscapeTable& table;
  ListingOptions options;
  std::string input;
  unsigned seed;  // of the piece sizes
  int fail_at;    // the write that fails, or -1
};

// Calls CHECK with seeded cases on every path, at many widths, in both
// layouts, with and without compatibility mode; a quarter of them let every
// write pass.
template <typename Check>
void for_each_case(Check check) {
  const std::string marker(79, 'M');
  for (const simd::Target target : testsupport::targets_under_test()) {
    const testsupport::TargetGuard guard(target);
    std::mt19937 random(1234);
    for (const std::int32_t width : {0, 1, 2, 3, 7, 79, 1000, 1020, INT32_MAX}) {
      for (const Layout layout : {Layout::exact, Layout::continued}) {
        for (const Compat compat : {Compat::off, Compat::on}) {
          const escshow::EscapeTable table(layout, compat);
          ListingOptions options{.width = width, .layout = layout};
          if (layout == Layout::continued && random() % 2 == 0) {
            options.marker = marker;
            options.indent = std::string_view(marker).substr(0, random() % 80);
          }
          for (int round = 0; round < 4; ++round) {
            std::string input = seeded_input(random, width, 1 + random() % 20000);
            const int fail_at = round == 0 ? -1 : 1 + static_cast<int>(random() % 40);
            SCOPED_TRACE(testing::Message()
                         << testsupport::name(target) << " width " << width
                         << (layout == Layout::exact ? " exact" : " continued")
                         << (compat == Compat::on ? " compat" : "") << " round " << round);
            check(Case{table, options, std::move(input), static_cast<unsigned>(random()), fail_at});
            if (testing::Test::HasFatalFailure()) return;
          }
        }
      }
    }
  }
}

MemorySink failing_at(int call) {
  return call > 0 ? MemorySink::failing_at_call(call) : MemorySink();
}

Outcome model_listing(const Case& c, int fail_at) {
  MemorySink out = failing_at(fail_at);
  ListingOptions options = c.options;
  options.batch_lines = false;
  Model model(c.table, options, out);
  return list_in_pieces(model, out, c.input, c.seed, [&] { return out.data + model.pending(); });
}

Outcome fast_listing(const Case& c, bool batch, bool cr_nl = false) {
  MemorySink out = failing_at(c.fail_at);
  ListingOptions options = c.options;
  options.batch_lines = batch;
  options.cr_nl = cr_nl;
  escshow::Listing listing(c.table, options, out);
  Fast fast{listing};
  return list_in_pieces(fast, out, c.input, c.seed, [&] { return out.data; });
}

TEST(ListingPaths, EveryPathWritesWhatTheByteModelWrites) {
  for_each_case([](const Case& c) {
    const Outcome expected = model_listing(c, c.fail_at);
    const Outcome got = fast_listing(c, false);
    ASSERT_EQ(expected.pieces, got.pieces);
    ASSERT_EQ(expected.calls, got.calls);
    ASSERT_EQ(expected.fed, got.fed);
    ASSERT_EQ(expected.finished, got.finished);
  });
}

// Every NL as CR NL.
std::string with_cr(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// Batched lines: the same bytes, all of them written by the end of each
// feed; after a failed write nothing more, and the feed that made it fails.
// With CR NL line ends, the same with each NL spelt CR NL.
TEST(ListingPaths, BatchedLinesWriteTheSameBytesByTheEndOfEachFeed) {
  for_each_case([](const Case& c) {
    for (const bool cr_nl : {false, true}) {
      SCOPED_TRACE(cr_nl ? "CR NL" : "NL");
      Outcome expected = model_listing(c, -1);
      if (cr_nl) {
        for (std::string& piece : expected.pieces) piece = with_cr(piece);
        for (std::string& shown : expected.after_feed) shown = with_cr(shown);
      }
      const Outcome got = fast_listing(c, true, cr_nl);
      std::string whole;
      for (const std::string& piece : expected.pieces) whole += piece;
      std::string shown;
      for (const std::string& piece : got.pieces) {
        ASSERT_LE(piece.size(), escshow::k_batch_buffer_size);
        shown += piece;
      }
      const bool failed = c.fail_at > 0 && got.calls >= c.fail_at;
      if (failed) {
        ASSERT_EQ(c.fail_at, got.calls) << "nothing is written after the failure";
        ASSERT_EQ(whole.substr(0, shown.size()), shown);
      } else {
        ASSERT_EQ(whole, shown);
      }
      // Until the failure, each feed leaves written what the model has
      // written or holds.
      std::size_t good_feeds = 0;
      while (good_feeds < got.after_feed.size() &&
             got.after_feed[good_feeds] == expected.after_feed[good_feeds]) {
        ++good_feeds;
      }
      ASSERT_EQ(good_feeds == got.after_feed.size(), got.fed);
      ASSERT_TRUE(good_feeds == got.after_feed.size() || failed);
      ASSERT_EQ(!failed, got.finished);
    }
  });
}

}  // namespace
