#include "common/streams/blocked_sink.hpp"

namespace common {

bool BlockedSink::settle() {
  if (marks_ == Marks::every_block) {
    // A block buffer writes when it is full and one more byte comes, so it
    // has written all but the last 1 to BLOCK bytes put since this sink last
    // wrote everything; the handed bytes start there, whole blocks of them.
    handed_ = len_ <= block_ ? 0 : (len_ - 1) / block_ * block_;
  }
  const bool shipped = handed_ == 0 || ship(handed_);
  return drain() && shipped;
}

bool BlockedSink::flush() {
  handed_ = len_;
  return ship(handed_);
}

bool BlockedSink::drain() {
  if (error_ == 0) error_ = outlet_->drain();
  if (error_ != 0) len_ = handed_ = 0;
  return error_ == 0;
}

bool BlockedSink::ship(std::size_t size) {
  std::size_t skip = 0;
  if (error_ == 0 && prefix_ != nullptr) error_ = prefix_->leave_out(written_, size, skip);
  if (error_ == 0) error_ = outlet_->ship(skip, size, len_);
  data_ = outlet_->buffer().data();
  written_ += size;
  // After a failed write the rest is dropped: the sink has failed already.
  len_ = error_ == 0 ? len_ - size : 0;
  handed_ = error_ == 0 ? handed_ - size : 0;
  return error_ == 0;
}

}  // namespace common
