// The rule that a writer's bigger transfers do not show: a blocked sink
// writes what a buffer of BLOCK bytes would have written, but in transfers
// of up to TRANSFER bytes. The bytes such a buffer would have written by now
// (the handed bytes) are held until a transfer's worth is, or until
// settle(), which comes before anything else shows: a message, a stop, a
// failed read, the other standard stream's write.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/streams/outlet.hpp"

namespace common {

class BlockedSink {
 public:
  // Asked before each write how many of its first bytes are to be left
  // out (they are in the target already): 0, or an error number that
  // fails the write.
  class Prefix {
   public:
    virtual int leave_out(std::uint64_t at, std::size_t size, std::size_t& skip) = 0;

   protected:
    ~Prefix() = default;
  };

  // Where the block buffer's writes fall: where its owner says (hand_over),
  // or wherever a full buffer takes one more byte, the way a stream's buffer
  // writes.
  enum class Marks { explicit_hand_over, every_block };

  // OUTLET's buffer holds TRANSFER bytes, and BLOCK more when the marks are
  // explicit (the bytes put after the last hand-over). With ALIGN, a
  // transfer ends where the bytes written reach a multiple of ALIGN, and
  // the few handed bytes past it wait for the next write: writes to a file
  // then start on page boundaries. settle() and flush() write them all.
  BlockedSink(Outlet& outlet, std::size_t block, std::size_t transfer, Marks marks,
              std::size_t align = 1)
      : outlet_(&outlet), block_(block), transfer_(transfer), align_(align), marks_(marks) {
    data_ = outlet.buffer().data();
  }

  // The bytes put and not yet written, and where the next byte goes.
  std::uint8_t* data() const { return data_; }
  std::size_t size() const { return len_; }
  std::uint8_t* tail() const { return data_ + len_; }
  void set_tail(std::uint8_t* tail) { len_ = static_cast<std::size_t>(tail - data_); }
  void push(std::uint8_t byte) { data_[len_++] = byte; }

  // Explicit marks: the bytes that still fit before the block buffer is
  // full, and the point where it would write them all.
  std::size_t room() const { return block_ - (len_ - handed_); }
  bool hand_over() {
    handed_ = len_;
    return handed_ < transfer_ || ship(handed_ - (written_ + handed_) % align_);
  }

  // The bytes the block buffer counts as written, and those shipped before
  // data(), the start of the bytes held.
  std::size_t handed() const { return handed_; }
  std::uint64_t shipped() const { return written_; }
  void leave_out_by(Prefix* prefix) { prefix_ = prefix; }

  // Every block: a full transfer goes out before one more byte is put.
  bool full() const { return len_ == transfer_; }

  // Writes the handed bytes now, and waits until they are written. False
  // once a write has failed.
  bool settle();
  // Hands every byte put to the outlet, which may write it later. False
  // once a write is known to have failed.
  bool flush();
  // Waits until every byte handed to the outlet is written. False once a
  // write has failed.
  bool drain();

  // Goes on through OUTLET, whose buffer is as large; nothing may be put.
  void rebind(Outlet& outlet) {
    outlet_ = &outlet;
    data_ = outlet.buffer().data();
  }

  // 0, or the error number of the failed write.
  int error() const { return error_; }

 private:
  // Writes the first SIZE of the handed bytes.
  bool ship(std::size_t size);

  Outlet* outlet_;
  Prefix* prefix_ = nullptr;
  std::uint8_t* data_;
  std::size_t block_;
  std::size_t transfer_;
  std::size_t align_;
  Marks marks_;
  std::uint64_t written_ = 0;  // bytes shipped
  std::size_t len_ = 0;
  std::size_t handed_ = 0;
  int error_ = 0;
};

}  // namespace common
