#include "escshow/listing.hpp"

#include <algorithm>
#include <cstring>

namespace escshow {
namespace {

constexpr std::uint8_t k_nl = 0x0A;
constexpr std::uint8_t k_cr = 0x0D;
constexpr std::uint8_t k_tab = 0x09;
constexpr std::int64_t k_tab_stop = 8;

// A continued listing steps on CR (held), NL and tab (tab stops); an exact
// one only on NL, whose line ends after it.
bool is_stop(std::uint8_t byte, Layout layout) {
  return byte == k_nl || (layout == Layout::continued && (byte == k_cr || byte == k_tab));
}

// The bytes the fast loop copies in runs: those standing for themselves.
std::array<bool, 256> self_standing(const EscapeTable& table, Layout layout) {
  std::array<bool, 256> plain{};
  for (int value = 0; value < 256; ++value) {
    const auto byte = static_cast<std::uint8_t>(value);
    plain[byte] = table.length(byte) == 1 && !is_stop(byte, layout);
  }
  return plain;
}

}  // namespace

Listing::Listing(const EscapeTable& table, const ListingOptions& options, common::ByteSink& out)
    : table_(table),
      out_(out),
      width_(options.width),
      layout_(options.layout),
      marker_(options.marker),
      indent_(options.indent),
      printable_(self_standing(table, options.layout)),
      capacity_(options.batch_lines ? k_batch_buffer_size : k_line_buffer_size),
      batch_(options.batch_lines) {
  for (int value = 0; value < 256; ++value) {
    const auto byte = static_cast<std::uint8_t>(value);
    std::uint32_t text = 0;
    std::memcpy(&text, table.text(byte), k_entry_size);
    entries_[byte] = text | static_cast<Entry>(table.length(byte)) << 32 |
                     static_cast<Entry>(is_stop(byte, layout_) ? 1 : 0) << 48;
  }
}

bool Listing::feed(std::span<const std::uint8_t> bytes) {
  if (!ok_) return false;
  const std::uint8_t* at = bytes.data();
  const std::uint8_t* const end = at + bytes.size();
  const bool exact = layout_ == Layout::exact;
  while (at != end) {
    // A held CR shows before the next byte, so that byte takes the step.
    if (!held_cr_ && !run(at, end)) return false;
    if (at == end) break;
    if (!(exact ? exact_byte(*at) : continued_byte(*at))) return false;
    ++at;
  }
  return !batch_ || write_pending();
}

template <int N>
std::int64_t Listing::copy_entries(const std::uint8_t* at, std::uint8_t* to) const {
  // The upper halves of the entries add up to the length so far in the low
  // 16 bits and the count of stop bytes above them.
  std::uint64_t sum = 0;
  for (int i = 0; i < N; ++i) {
    const Entry entry = entries_[at[i]];
    const std::uint32_t text = text_of(entry);
    std::memcpy(to + static_cast<std::uint16_t>(sum), &text, k_entry_size);
    sum += entry >> 32;
  }
  return (sum >> 16) != 0 ? -1 : static_cast<std::int64_t>(sum);
}

bool Listing::run(const std::uint8_t*& next, const std::uint8_t* const end) {
  // Locals, so that storing into the line does not make the compiler
  // reload the position and the state at every byte.
  const std::uint8_t* at = next;
  std::uint8_t* const line = line_.data();
  const auto room = static_cast<std::int64_t>(capacity_ - 2 * k_entry_size);
  for (;;) {
    // Column and fill advance together here, so the loop keeps only the
    // fill. A byte fits while fill + length stays within the limit: the
    // width, and the room that leaves two entries free in the buffer.
    const std::int64_t offset = column_ - static_cast<std::int64_t>(fill_);
    const std::int64_t limit = std::min(width_ - offset, room);
    auto fill = static_cast<std::int64_t>(fill_);
    // Eight bytes at a time, then four: their entries are copied first and
    // kept when they all fit and none is a stop byte. A stop byte found
    // there, or at the start, ends the run within the next few bytes.
    bool stop = at != end && stop_of(entries_[*at]);
    bool full = false;
    while (!stop && end - at >= 8) {
      const std::int64_t length = copy_entries<8>(at, line + fill);
      stop = length < 0;
      if (stop) break;
      if (fill + length > limit) {
        // All eight stand in place; the line keeps those that fit.
        while (fill + length_of(entries_[*at]) <= limit) fill += length_of(entries_[*at++]);
        full = true;
        break;
      }
      fill += length;
      at += 8;
      if (length == 8) {
        // Eight bytes that stand for themselves: likely text, so the rest
        // of the run goes in one copy, as far as the line has room.
        const auto left = static_cast<std::size_t>(std::min<std::int64_t>(end - at, limit - fill));
        const std::size_t plain = scan::plain_prefix(at, left, printable_);
        std::memcpy(line + fill, at, plain);
        fill += static_cast<std::int64_t>(plain);
        at += plain;
      }
    }
    if (!stop && !full && end - at >= 4) {
      const std::int64_t length = copy_entries<4>(at, line + fill);
      if (length >= 0 && fill + length <= limit) {
        fill += length;
        at += 4;
      }
    }
    for (; at != end; ++at) {
      const Entry entry = entries_[*at];
      if (stop_of(entry) || fill + length_of(entry) > limit) break;
      const std::uint32_t text = text_of(entry);
      std::memcpy(line + fill, &text, k_entry_size);
      fill += length_of(entry);
    }
    fill_ = static_cast<std::size_t>(fill);
    column_ = fill + offset;
    next = at;
    if (at == end || layout_ != Layout::exact) return true;

    // An exact listing ends its line here when the byte passes the width
    // but fits an empty line, and after a NL that fits the width and the
    // room; any other case takes the full step.
    const std::int32_t length = table_.length(*at);
    if (column_ + length > width_) {
      if (length > width_) return true;
      line_[fill_++] = k_nl;
    } else if (*at == k_nl && fill_ + 2 * k_entry_size <= capacity_) {
      // Its escape ends the line; the room left holds the NL.
      std::memcpy(line + fill_, table_.text(k_nl), k_entry_size);
      fill_ += static_cast<std::size_t>(length);
      line_[fill_++] = k_nl;
      next = ++at;
    } else {
      return true;
    }
    if (!send(true)) return false;
    column_ = 0;
  }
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

bool Listing::continued_byte(std::uint8_t byte) {
  // The table length counts even for a CR or NL that may show nothing.
  if (column_ + table_.length(byte) > width_ && !wrap()) return false;
  if (byte == k_cr) {
    held_cr_ = true;
    return true;
  }
  if (byte == k_nl) {
    // A CR held before the NL belongs to the line end and shows nothing.
    held_cr_ = false;
    if (!store("\n") || !send(true)) return false;
    column_ = 0;
    return true;
  }
  if (byte == k_tab) column_ = (column_ + k_tab_stop) / k_tab_stop * k_tab_stop - 1;
  if (!make_room()) return false;
  if (held_cr_) {
    held_cr_ = false;
    store_escape(k_cr);
  }
  store_escape(byte);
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
    if (fill_ == capacity_ && !send(false)) return false;
    const std::size_t piece = std::min(text.size(), capacity_ - fill_);
    std::memcpy(line_.data() + fill_, text.data(), piece);
    fill_ += piece;
    text.remove_prefix(piece);
  }
  return true;
}

bool Listing::send(bool line_done) {
  if (batch_ && line_done && fill_ + k_line_buffer_size + k_overrun <= capacity_) {
    line_start_ = fill_;
    sent_part_ = false;
    return ok_;
  }
  return write_out(line_done);
}

bool Listing::write_out(bool line_done) {
  if (ok_ && fill_ > 0) {
    ok_ = out_.write_all(std::span<const std::uint8_t>(line_.data(), fill_)) == 0;
  }
  fill_ = 0;
  line_start_ = 0;
  sent_part_ = !line_done;
  return ok_;
}

bool Listing::finish() {
  if (!ok_) return false;
  // A CR still held at the end of the input shows nothing.
  held_cr_ = false;
  if (fill_ == line_start_ && !sent_part_) return write_pending();
  return store("\n") && send(true) && write_pending();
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
