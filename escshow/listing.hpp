// The listing writer: turns input bytes into the lines of an exact or a
// continued listing and hands each finished line to a byte sink.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "common/kernels/escape_kernels.hpp"
#include "common/streams/io.hpp"
#include "escshow/escape_table.hpp"

namespace escshow {

inline constexpr std::int32_t k_default_width = 79;
inline constexpr std::string_view k_default_marker = " \\";
inline constexpr std::string_view k_default_indent = "    ";
// Lines are assembled here; a longer line goes out in several writes.
inline constexpr std::size_t k_line_buffer_size = 1024;
// With batched lines, finished lines gather in a buffer of this size.
inline constexpr std::size_t k_batch_buffer_size = 16 * 1024;

struct ListingOptions {
  std::int32_t width = k_default_width;
  Layout layout = Layout::exact;
  std::string_view marker = k_default_marker;  // ends a wrapped line, before its NL
  std::string_view indent = k_default_indent;  // begins the line after a wrap
  // Several finished lines go out in one write, and whatever the buffer
  // holds by the end of each feed. Otherwise each line is a write of its own.
  bool batch_lines = false;
  // Each line end is CR NL, as a text-mode stream would spell it, so that
  // the lines can go to it untranslated (the marker and the indent hold no
  // NL then). Otherwise NL.
  bool cr_nl = false;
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
  // One table entry as the fast loop reads it, in one load: the four
  // bytes of the escape (NUL padded) in the low 32 bits, as a load of them
  // from memory gives them, its length in bits 32 to 47, and 1 in bits 48
  // to 63 for a byte that needs the full step (NL; in a continued listing
  // also CR and tab).
  using Entry = std::uint64_t;
  static std::uint32_t text_of(Entry entry) { return static_cast<std::uint32_t>(entry); }
  static std::int64_t length_of(Entry entry) { return static_cast<std::uint16_t>(entry >> 32); }
  static bool stop_of(Entry entry) { return (entry >> 48) != 0; }
  // Lists bytes from AT on while they need no test but the width, moving
  // AT: up to the first stop byte, the first that would pass the room in
  // the buffer, or END. An exact listing's line ends and wraps go on here
  // too, where the next byte then fits the new line. False when a write
  // failed.
  bool run(const std::uint8_t*& at, const std::uint8_t* end);
  // One byte of an exact listing, with every test.
  bool exact_byte(std::uint8_t byte);
  // One byte of a continued listing, with every test.
  bool continued_byte(std::uint8_t byte);
  // Ends the line early because the next escape would pass the width.
  bool wrap();
  bool store(std::string_view text);
  // Stores the line end where the room for it was made.
  void store_line_end() {
    std::memcpy(line_.data() + fill_, line_end_.data(), line_end_.size());
    fill_ += line_end_.size();
  }
  // Copies BYTE's whole table entry after the fill and advances by its length.
  void store_escape(std::uint8_t byte) {
    std::memcpy(line_.data() + fill_, table_.text(byte), k_entry_size);
    fill_ += static_cast<std::size_t>(table_.length(byte));
    column_ += table_.length(byte);
  }
  // Makes room for two table entries, sending out the line so far if need be.
  bool make_room() { return fill_ + 2 * k_entry_size <= capacity_ || send(false); }
  // Ends the line when LINE_DONE, else the buffer is full; writes what the
  // buffer holds unless batched lines leave room for another.
  bool send(bool line_done);
  // Writes what the buffer holds; LINE_DONE when that ends the line.
  bool write_out(bool line_done);
  // Writes the finished lines and the part of a line that batching keeps.
  bool write_pending() { return fill_ == 0 || write_out(fill_ == line_start_ && !sent_part_); }

  const EscapeTable& table_;
  common::ByteSink& out_;
  std::int64_t width_;  // 64 bits, so column + length never overflows
  Layout layout_;
  std::string_view marker_;
  std::string_view indent_;
  std::string_view line_end_;
  // The escape of NL, for the kernel's lines, where it is two characters.
  const char* nl_escape_;

  std::array<Entry, 256> entries_{};
  // The table's escapes as the expansion kernel makes them, and whether
  // they are the same for every byte but the stop bytes (they are for
  // every table an EscapeTable holds; otherwise the kernel is not used).
  escape_kernels::EscapeShape shape_;
  bool shape_fits_;

  // The expansion kernel may write a vector of 64 bytes past what it
  // keeps, so the buffer reaches that far past the room it may fill. Lines
  // one write each use the first k_line_buffer_size bytes of it.
  static constexpr std::size_t k_overrun = 64;
  std::array<std::uint8_t, k_batch_buffer_size + k_overrun> line_{};
  std::size_t capacity_;  // of line_, without the overrun
  bool batch_;
  std::size_t fill_ = 0;
  std::size_t line_start_ = 0;  // where the current line begins in line_
  std::int64_t column_ = 0;
  bool sent_part_ = false;  // part of the current line has gone out already
  bool held_cr_ = false;
  bool ok_ = true;
};

// Lists SOURCE to its end into LISTING and ends the last line.
common::PumpEnd list(common::ByteSource& source, Listing& listing);

}  // namespace escshow
