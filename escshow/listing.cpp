#include "escshow/listing.hpp"

#include <algorithm>
#include <cstring>

namespace escshow {
namespace {

constexpr std::uint8_t k_nl = 0x0A;
constexpr std::uint8_t k_cr = 0x0D;
constexpr std::uint8_t k_tab = 0x09;
constexpr std::int64_t k_tab_stop = 8;

}  // namespace

Listing::Listing(const EscapeTable& table, const ListingOptions& options, common::ByteSink& out)
    : table_(table),
      out_(out),
      width_(options.width),
      layout_(options.layout),
      marker_(options.marker),
      indent_(options.indent) {}

bool Listing::feed(std::span<const std::uint8_t> bytes) {
  if (!ok_) return false;
  return layout_ == Layout::exact ? feed_exact(bytes) : feed_continued(bytes);
}

bool Listing::feed_exact(std::span<const std::uint8_t> bytes) {
  // Locals, so that storing into the line does not make the compiler reload
  // the tables and the state at every byte.
  const auto& texts = table_.texts();
  const auto& lengths = table_.lengths();
  std::uint8_t* const line = line_.data();
  const auto room_limit = static_cast<std::int64_t>(line_.size() - 2 * k_entry_size);
  const std::uint8_t* at = bytes.data();
  const std::uint8_t* const end = at + bytes.size();
  while (at != end) {
    // Up to the next line end or send, column and fill advance together, so
    // the fast loop keeps only the fill. A byte goes in there while it fits
    // the width and the buffer and is no NL; any other takes every test.
    const std::int64_t offset = column_ - static_cast<std::int64_t>(fill_);
    const std::int64_t limit = std::min(width_ - offset, room_limit);
    auto fill = static_cast<std::int64_t>(fill_);
    for (; at != end; ++at) {
      const std::uint8_t byte = *at;
      const std::int32_t length = lengths[byte];
      if (fill + length > limit || byte == k_nl) break;
      std::memcpy(line + fill, texts[byte].data(), k_entry_size);
      fill += length;
    }
    fill_ = static_cast<std::size_t>(fill);
    column_ = fill + offset;
    if (at == end) break;
    if (!exact_byte(*at++)) return false;
  }
  return true;
}

bool Listing::exact_byte(std::uint8_t byte) {
  if (column_ + table_.length(byte) > width_ && !wrap()) return false;
  if (!make_room()) return false;
  store_escape(byte);
  if (byte == k_nl) {
    // "^N" is the last text of its line; the room taken above holds the NL.
    line_[fill_++] = k_nl;
    if (!send(true)) return false;
    column_ = 0;
  }
  return true;
}

bool Listing::feed_continued(std::span<const std::uint8_t> bytes) {
  for (const std::uint8_t byte : bytes) {
    // The table length counts even for a CR or NL that may show nothing.
    if (column_ + table_.length(byte) > width_ && !wrap()) return false;
    if (byte == k_cr) {
      held_cr_ = true;
      continue;
    }
    if (byte == k_nl) {
      // A CR held before the NL belongs to the line end and shows nothing.
      held_cr_ = false;
      if (!store("\n") || !send(true)) return false;
      column_ = 0;
      continue;
    }
    if (byte == k_tab) column_ = (column_ + k_tab_stop) / k_tab_stop * k_tab_stop - 1;
    if (!make_room()) return false;
    if (held_cr_) {
      held_cr_ = false;
      store_escape(k_cr);
    }
    store_escape(byte);
  }
  return true;
}

bool Listing::wrap() {
  if (layout_ == Layout::exact) {
    if (!store("\n") || !send(true)) return false;
    column_ = 0;
    return true;
  }
  if (!store(marker_) || !store("\n") || !send(true) || !store(indent_)) return false;
  column_ = static_cast<std::int64_t>(indent_.size());
  return true;
}

bool Listing::store(std::string_view text) {
  while (!text.empty()) {
    if (fill_ == line_.size() && !send(false)) return false;
    const std::size_t piece = std::min(text.size(), line_.size() - fill_);
    std::memcpy(line_.data() + fill_, text.data(), piece);
    fill_ += piece;
    text.remove_prefix(piece);
  }
  return true;
}

bool Listing::send(bool line_done) {
  if (ok_ && fill_ > 0) {
    ok_ = out_.write_all(std::span<const std::uint8_t>(line_.data(), fill_)) == 0;
  }
  fill_ = 0;
  sent_part_ = !line_done;
  return ok_;
}

bool Listing::finish() {
  if (!ok_) return false;
  // A CR still held at the end of the input shows nothing.
  held_cr_ = false;
  if (fill_ == 0 && !sent_part_) return true;
  return store("\n") && send(true);
}

common::PumpEnd list(common::ByteSource& source, Listing& listing) {
  for (;;) {
    const common::Chunk chunk = source.next();
    if (chunk.error != 0) return common::PumpEnd::read_failed;
    if (chunk.bytes.empty()) break;
    if (!listing.feed(chunk.bytes)) return common::PumpEnd::write_failed;
    source.consume(chunk.bytes.size());
  }
  return listing.finish() ? common::PumpEnd::complete : common::PumpEnd::write_failed;
}

}  // namespace escshow
