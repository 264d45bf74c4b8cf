// The listing writer: turns input bytes into the lines of an exact or a
// continued listing and hands each finished line to a byte sink.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "common/io.hpp"
#include "escshow/escape_table.hpp"

namespace escshow {

inline constexpr std::int32_t k_default_width = 79;
inline constexpr std::string_view k_default_marker = " \\";
inline constexpr std::string_view k_default_indent = "    ";
// Lines are assembled here; a longer line goes out in several writes.
inline constexpr std::size_t k_line_buffer_size = 1024;

enum class Layout { exact, continued };

struct ListingOptions {
  std::int32_t width = k_default_width;
  Layout layout = Layout::exact;
  std::string_view marker = k_default_marker;  // ends a wrapped line, before its NL
  std::string_view indent = k_default_indent;  // begins the line after a wrap
};

class Listing {
 public:
  // TABLE must already hold its adjustments; it and OUT outlive the listing.
  Listing(const EscapeTable& table, const ListingOptions& options, common::ByteSink& out);

  // Lists the next input bytes. False once a write has failed: the listing
  // then stops, and later calls write nothing.
  bool feed(std::span<const std::uint8_t> bytes);
  // Ends the line in progress, if any. False when a write failed.
  bool finish();

 private:
  bool feed_exact(std::span<const std::uint8_t> bytes);
  // One byte of an exact listing, with every test.
  bool exact_byte(std::uint8_t byte);
  bool feed_continued(std::span<const std::uint8_t> bytes);
  // Ends the line early because the next escape would pass the width.
  bool wrap();
  bool store(std::string_view text);
  // Copies BYTE's whole table entry after the fill and advances by its length.
  void store_escape(std::uint8_t byte) {
    const std::int32_t length = table_.length(byte);
    for (std::size_t i = 0; i < k_entry_size; ++i) {
      line_[fill_ + i] = static_cast<std::uint8_t>(table_.text(byte)[i]);
    }
    fill_ += static_cast<std::size_t>(length);
    column_ += length;
  }
  // Makes room for two table entries, sending out the line so far if need be.
  bool make_room() { return fill_ + 2 * k_entry_size <= line_.size() || send(false); }
  // Writes what the buffer holds; LINE_DONE when it ends the line.
  bool send(bool line_done);

  const EscapeTable& table_;
  common::ByteSink& out_;
  std::int64_t width_;  // 64 bits, so column + length never overflows
  Layout layout_;
  std::string_view marker_;
  std::string_view indent_;

  std::array<std::uint8_t, k_line_buffer_size> line_{};
  std::size_t fill_ = 0;
  std::int64_t column_ = 0;
  bool sent_part_ = false;  // part of the current line has gone out already
  bool held_cr_ = false;
  bool ok_ = true;
};

// Lists SOURCE to its end into LISTING and ends the last line.
common::PumpEnd list(common::ByteSource& source, Listing& listing);

}  // namespace escshow
