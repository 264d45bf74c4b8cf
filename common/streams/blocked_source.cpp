#include "common/streams/blocked_source.hpp"

#include "common/platform/system.hpp"

#include <cerrno>

namespace common {

void BlockedSource::refill() {
  pos_ = served_ = len_ = 0;
  if (refill_ == Refill::one_request) {
    for (;;) {
      ssize_t got = sys::read(fd_, buffer_.data(), buffer_.size());
      // A failed request moves nothing, so asking for one block finds
      // whatever a block's read would have found there, bytes or the error.
      if (got < 0 && errno != EINTR && reads_ahead()) got = sys::read(fd_, buffer_.data(), block_);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        error_ = errno;
      } else if (got == 0) {
        ended_ = true;
      } else {
        len_ = static_cast<std::size_t>(got);
        total_ += got;
      }
      return;
    }
  }
  while (len_ < buffer_.size()) {
    const ssize_t got = sys::read(fd_, buffer_.data() + len_, buffer_.size() - len_);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error_ = errno;
      len_ -= len_ % block_;
      return;
    }
    if (got == 0) {
      ended_ = true;
      return;
    }
    len_ += static_cast<std::size_t>(got);
    total_ += got;
    if (size_ != k_size_unknown && len_ < buffer_.size() && total_ >= size_) {
      ended_ = true;
      return;
    }
  }
}

Chunk BlockedSource::next() {
  if (pos_ == len_) {
    if (error_ != 0) return {{}, error_};
    if (ended_) return {};
    refill();
    if (len_ == 0) return {{}, error_};
  }
  if (pos_ >= served_) {
    const std::size_t piece = refill_ == Refill::one_request ? block_ : len_;
    served_ = pos_ + piece < len_ ? pos_ + piece : len_;
  }
  return {{buffer_.data() + pos_, served_ - pos_}, 0};
}

ssize_t BlockedSource::take(std::uint8_t*& piece, bool& new_transfer) {
  const Chunk chunk = next();
  if (chunk.bytes.empty()) {
    errno = chunk.error;
    return chunk.error != 0 ? -1 : 0;
  }
  new_transfer = pos_ == 0;
  piece = buffer_.data() + pos_;
  pos_ += chunk.bytes.size();
  return static_cast<ssize_t>(chunk.bytes.size());
}

ssize_t BlockedSource::take_rest(std::uint8_t*& piece, bool& new_transfer) {
  const ssize_t got = take(piece, new_transfer);
  if (got > 0) pos_ = served_ = len_;
  return got > 0 ? static_cast<ssize_t>(len_) - (piece - buffer_.data()) : got;
}

void BlockedSource::give_back_past(std::size_t at) {
  const std::size_t block_end = (at / block_ + 1) * block_;
  if (block_end < pos_) pos_ = served_ = block_end;
  give_back();
}

void BlockedSource::give_back() {
  if (!reads_ahead() || pos_ == len_) return;
  if (sys::seek(fd_, -static_cast<std::int64_t>(len_ - pos_), SEEK_CUR) >= 0) {
    total_ -= static_cast<off_t>(len_ - pos_);
    len_ = served_ = pos_;
  }
}

}  // namespace common
