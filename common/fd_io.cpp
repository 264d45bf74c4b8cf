/*
 * Moves bytes between plain handles and memory, retrying calls a signal interrupted. Source and
 * sink both keep their first error and do not touch the handle again after it.
 */
#include "common/fd_io.hpp"

#include <unistd.h>

#include <cerrno>

namespace common {

Chunk FdSource::next() {
  if (pos_ < len_) return {{buffer_.data() + pos_, len_ - pos_}, 0};
  if (error_ != 0) return {{}, error_};
  if (ended_) return {};
  pos_ = len_ = 0;
  while (len_ < buffer_.size()) {
    const ssize_t n = ::read(fd_, buffer_.data() + len_, buffer_.size() - len_);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error_ = errno;
      // With 4096-byte blocks, a failure after 10000 bytes hands out 8192 and drops 1808; the
      // error follows once those are consumed.
      len_ -= len_ % block_;
      break;
    }
    if (n == 0) {
      ended_ = true;
      break;
    }
    len_ += static_cast<std::size_t>(n);
    total_ += n;
    if (size_ != k_size_unknown && len_ < buffer_.size() && total_ >= size_) {
      ended_ = true;
      break;
    }
  }
  if (len_ == 0 && error_ != 0) return {{}, error_};
  return {{buffer_.data(), len_}, 0};
}

int FdSink::write_all(std::span<const std::uint8_t> bytes) {
  if (error_ != 0) return error_;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that takes nothing sets no errno, so EIO stands in and the loop ends.
      error_ = n < 0 ? errno : EIO;
      return error_;
    }
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace common
