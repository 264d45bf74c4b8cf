#include "escshow/listing.hpp"

#include <algorithm>
#include <cstring>

#include "common/kernels/escape_kernels.hpp"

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

// The shape of TABLE's escapes, the stop bytes of LAYOUT apart.
escape_kernels::EscapeShape shape_of(const EscapeTable& table, Layout layout) {
  std::array<bool, 256> self{};
  std::array<bool, 256> pair{};
  std::array<std::uint8_t, 16> named{};
  for (int value = 0; value < 256; ++value) {
    const auto byte = static_cast<std::uint8_t>(value);
    if (is_stop(byte, layout)) continue;
    self[byte] = table.length(byte) == 1;
    pair[byte] = table.length(byte) == 2;
    if (byte < named.size()) named[byte] = static_cast<std::uint8_t>(table.text(byte)[1]);
  }
  const scan::AnyOf stops =
      layout == Layout::exact ? scan::AnyOf(k_nl) : scan::AnyOf(k_nl, k_cr, k_tab);
  return {scan::ByteSet(self), scan::ByteSet(pair), named, stops};
}

bool shape_fits(const escape_kernels::EscapeShape& shape, const EscapeTable& table, Layout layout) {
  for (int value = 0; value < 256; ++value) {
    const auto byte = static_cast<std::uint8_t>(value);
    if (!is_stop(byte, layout) &&
        std::memcmp(shape.text(byte).data(), table.text(byte), k_entry_size) != 0) {
      return false;
    }
  }
  return true;
}

}  // namespace

Listing::Listing(const EscapeTable& table, const ListingOptions& options, common::ByteSink& out)
    : table_(table),
      out_(out),
      width_(options.width),
      layout_(options.layout),
      marker_(options.marker),
      indent_(options.indent),
      line_end_(options.cr_nl ? "\r\n" : "\n"),
      nl_escape_(table.length(k_nl) == 2 ? table.text(k_nl) : nullptr),
      shape_(shape_of(table, options.layout)),
      shape_fits_(shape_fits(shape_, table, options.layout)),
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

bool Listing::run(const std::uint8_t*& next, const std::uint8_t* const end) {
  // Locals, so that storing into the line does not make the compiler
  // reload the position and the state at every byte.
  const std::uint8_t* at = next;
  std::uint8_t* const line = line_.data();
  const auto room = static_cast<std::int64_t>(capacity_ - 2 * k_entry_size);
  // Batched lines of an exact listing, 3 wide or more, are ended by the
  // kernel itself while the buffer keeps the room a line end needs there
  // (see send()), so that no write happens at another place.
  const bool kernel_lines = shape_fits_ && batch_ && layout_ == Layout::exact && width_ >= 3;
  const std::size_t batch_room = capacity_ - k_line_buffer_size - k_overrun;
  for (;;) {
    if (kernel_lines && fill_ < batch_room) {
      escape_kernels::Lines lines{width_, column_, line_end_.size() == 2, nl_escape_};
      const escape_kernels::Expanded expanded = escape_kernels::expand_escapes(
          at, static_cast<std::size_t>(end - at), shape_, batch_room - fill_, line + fill_, &lines);
      at += expanded.consumed;
      if (lines.ended) {
        line_start_ = fill_ + lines.last_start;
        sent_part_ = false;
      }
      fill_ += expanded.written;
      column_ = lines.column;
    }
    // Column and fill advance together here, so the loop keeps only the
    // fill. A byte fits while fill + length stays within the limit: the
    // width, and the room that leaves two entries free in the buffer.
    const std::int64_t offset = column_ - static_cast<std::int64_t>(fill_);
    const std::int64_t limit = std::min(width_ - offset, room);
    auto fill = static_cast<std::int64_t>(fill_);
    // Vectors of bytes up to the first stop byte or the first escape past
    // the limit, then the last few bytes one by one.
    if (shape_fits_) {
      const escape_kernels::Expanded expanded = escape_kernels::expand_escapes(
          at, static_cast<std::size_t>(end - at), shape_,
          static_cast<std::size_t>(std::max<std::int64_t>(limit - fill, 0)), line + fill);
      at += expanded.consumed;
      fill += static_cast<std::int64_t>(expanded.written);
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
      store_line_end();
    } else if (*at == k_nl && fill_ + 2 * k_entry_size <= capacity_) {
      // Its escape ends the line; the room left holds the line end.
      std::memcpy(line + fill_, table_.text(k_nl), k_entry_size);
      fill_ += static_cast<std::size_t>(length);
      store_line_end();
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
    // "^N" is the last text of its line; the room taken above holds the
    // line end.
    store_line_end();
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
    if (!store(line_end_) || !send(true)) return false;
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
    if (!store(line_end_) || !send(true)) return false;
    column_ = 0;
    return true;
  }
  if (!store(marker_) || !store(line_end_) || !send(true) || !store(indent_)) return false;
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
  return store(line_end_) && send(true) && write_pending();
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
