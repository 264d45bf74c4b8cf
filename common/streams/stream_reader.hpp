// A stream that reads: bytes in bulk (peek and consume) in text or binary
// mode, the end-of-input and error indicators, and the position query.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "common/streams/blocked_source.hpp"
#include "common/streams/io.hpp"
#include "common/streams/stream_state.hpp"

namespace common {

// What text mode kept from the reader of the bytes delivered so far: the
// CRs it dropped, and the offset of the 0x1A that ended the input (counted
// from where the stream began to read), if one did.
struct TextDrops {
  std::int64_t crs = 0;
  std::optional<std::int64_t> ctrl_z_at;

  bool any() const { return crs != 0 || ctrl_z_at.has_value(); }
};

// Whether other processes may write to a file while a stream reads it:
// REFUSED keeps them out where the platform can (Windows, whose open then
// fails while another process has the file open for writing).
enum class Writers : std::uint8_t { shared, refused };

class StreamReader final : public ByteSource {
 public:
  StreamReader() = default;
  StreamReader(StreamReader&&) noexcept = default;
  StreamReader& operator=(StreamReader&&) noexcept = default;
  ~StreamReader() = default;

  // Opens NAME for reading in MODE, sharing it with WRITERS. Gives nothing
  // on failure, with the platform's error number in ERROR; writes no
  // message.
  static std::optional<StreamReader> open(const char* name, OpenMode mode, int& error,
                                          Writers writers = Writers::shared);
  // Reads a handle the stream does not own through BUFFER, BLOCK bytes per
  // chunk handed out (the whole buffer when 0): a buffer bigger than the
  // block is a handle read ahead, whose unread bytes can be given back.
  static StreamReader borrow(int fd, Translation translation, std::span<std::uint8_t> buffer,
                             std::size_t block = 0);

  // Bytes buffered and not yet delivered, refilling once when there are
  // none; empty at the end of the input (eof() then true) or after a read
  // error (error() then true). consume() marks the first N of them
  // delivered.
  std::span<const std::uint8_t> peek() {
    if (pos_ < len_ || fill()) return {piece_ + pos_, len_ - pos_};
    return {};
  }
  void consume(std::size_t count) override { pos_ += count; }

  // The byte seam: next() is peek() with the reason for an empty chunk.
  Chunk next() override {
    const std::span<const std::uint8_t> bytes = peek();
    if (!bytes.empty() || eof_) return {bytes, 0};
    return {{}, state_.error_code != 0 ? state_.error_code : EIO};
  }

  // Closes the handle unless it is borrowed: 0, or -1 when the close failed.
  int close();

  // From here on each transfer read ahead is handed out whole rather than
  // as the blocks it holds, for a reader that consumes every chunk it is
  // given before it asks for the next: what it leaves of a shared handle
  // then ends at a transfer's end, except after a 0x1A, which still leaves
  // it at the end of the block that holds the 0x1A. The position query
  // counts the whole chunk as buffered.
  void serve_whole_transfers() { whole_ = source_.reads_ahead(); }

  Position position() const;
  // Sets the handle back over what was read ahead and not delivered.
  void give_back() { source_.give_back(); }

  // Counted in the pass that translates, so a binary stream has none.
  const TextDrops& text_drops() const { return drops_; }

  bool is_open() const { return state_.is_open(); }
  bool eof() const { return eof_; }
  bool error() const { return state_.error; }
  int error_code() const { return state_.error_code; }
  int fd() const { return state_.fd; }
  Translation translation() const { return state_.translation; }

 private:
  bool fill();

  StreamState state_;
  PooledBuffer pooled_;
  BlockedSource source_{-1, {}, 0, BlockedSource::Refill::one_request};
  // The chunk being delivered, [pos_, len_) of it not yet.
  std::uint8_t* piece_ = nullptr;
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  bool eof_ = false;
  bool ctrl_z_seen_ = false;
  bool whole_ = false;      // serve_whole_transfers()
  std::int64_t taken_ = 0;  // bytes taken from the source, before translation
  TextDrops drops_;
  // Text mode, reading ahead: where in the transfer the next CR and the
  // first 0x1A stand (or its end), so that chunks before them skip the
  // translation.
  std::size_t ahead_cr_ = 0;
  std::size_t ahead_ctrl_z_ = 0;
};

}  // namespace common
