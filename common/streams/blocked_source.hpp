// The rule that a reader's bigger transfers do not show: a blocked source
// reads a plain handle in transfers of up to its buffer's size, and hands
// the bytes out as a reader of BLOCK-byte blocks would have had them.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <span>

#include "common/streams/io.hpp"

namespace common {

class BlockedSource final : public ByteSource {
 public:
  static constexpr off_t k_size_unknown = -1;

  enum class Refill {
    // One request per transfer, its bytes handed out a block at a time: a
    // handle that others share (standard input). What was read and not
    // handed out can be given back, and a failed transfer is asked again as
    // one block, which finds what a block's read would have found there.
    one_request,
    // The buffer is filled as far as the input allows before any of it is
    // handed out, so a short fill is the last one. For a regular file SIZE
    // bytes long when it was checked, a short read at or past SIZE is the
    // end (a file that grew meanwhile is the caller's to notice). After a
    // failed read the whole blocks of that fill come first, then the
    // failure.
    whole_buffer,
  };

  // BLOCK divides the buffer's size; 0 means the whole buffer.
  BlockedSource(int fd, std::span<std::uint8_t> buffer, std::size_t block, Refill refill,
                off_t size = k_size_unknown)
      : fd_(fd),
        size_(size),
        block_(block == 0 ? buffer.size() : block),
        refill_(refill),
        buffer_(buffer) {}

  Chunk next() override;
  void consume(std::size_t count) override { pos_ += count; }
  std::int64_t expected_size() const override { return size_; }

  // The next piece, taken at once and writable in place: its size, 0 at the
  // end, or -1 after a failed read with errno set. NEW_TRANSFER tells that
  // it starts a transfer, which transfer() then spans.
  ssize_t take(std::uint8_t*& piece, bool& new_transfer);
  // take() with the rest of the transfer as the piece, however many blocks
  // that is.
  ssize_t take_rest(std::uint8_t*& piece, bool& new_transfer);
  std::span<const std::uint8_t> transfer() const { return buffer_.first(len_); }
  bool reads_ahead() const { return block_ < buffer_.size(); }

  // Bytes read from the handle and not handed out.
  std::size_t unread() const { return len_ - pos_; }
  // Sets the handle's offset back over them, where it can be set.
  void give_back();
  // Gives back what follows the block that holds byte AT of the transfer,
  // taken or not: the handle is left where a reader of blocks would have
  // stopped had it read no further than that byte.
  void give_back_past(std::size_t at);

 private:
  void refill();

  int fd_;
  off_t size_;
  std::size_t block_;
  Refill refill_;
  std::span<std::uint8_t> buffer_;
  std::size_t pos_ = 0;     // bytes consumed
  std::size_t served_ = 0;  // bytes handed out by next()
  std::size_t len_ = 0;     // bytes read into the buffer
  off_t total_ = 0;         // bytes read from the handle
  bool ended_ = false;
  int error_ = 0;
};

}  // namespace common
