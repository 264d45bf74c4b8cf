// The byte seam over plain handles, unbuffered by the platform: a whole
// block read or written per call.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <span>

#include "common/io.hpp"

namespace common {

// Reads FD into BUFFER, filling it as far as the input allows before it
// hands any of it out, so a short chunk is the last one. For a regular file
// SIZE bytes long when it was checked, a short read at or past SIZE is the
// end: the next read would give nothing (a file that grew meanwhile is the
// caller's to notice). After a failed read the whole BLOCKs of that fill
// come first, then the failure, as reading a block at a time would have
// shown it; BLOCK divides the buffer's size.
class FdSource final : public ByteSource {
 public:
  static constexpr off_t k_size_unknown = -1;

  FdSource(int fd, std::span<std::uint8_t> buffer, off_t size = k_size_unknown,
           std::size_t block = 0)
      : fd_(fd), size_(size), block_(block == 0 ? buffer.size() : block), buffer_(buffer) {}
  Chunk next() override;
  void consume(std::size_t n) override { pos_ += n; }

 private:
  int fd_;
  off_t size_;
  std::size_t block_;
  std::span<std::uint8_t> buffer_;
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  off_t total_ = 0;  // bytes read
  bool ended_ = false;
  int error_ = 0;
};

// Writes to FD, retrying until every byte is taken.
class FdSink final : public ByteSink {
 public:
  explicit FdSink(int fd) : fd_(fd) {}
  int write_all(std::span<const std::uint8_t> bytes) override;

 private:
  int fd_;
  int error_ = 0;
};

}  // namespace common
