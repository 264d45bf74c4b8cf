// The byte seam over plain handles, unbuffered by the platform: a whole
// block read or written per call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "common/io.hpp"

namespace common {

// Reads FD into BUFFER, filling it as far as the input allows before it
// hands any of it out, so a short chunk is the last one. A failed read
// gives its error number; the bytes of that fill are dropped with it.
class FdSource final : public ByteSource {
 public:
  FdSource(int fd, std::span<std::uint8_t> buffer) : fd_(fd), buffer_(buffer) {}
  Chunk next() override;
  void consume(std::size_t n) override { pos_ += n; }

 private:
  int fd_;
  std::span<std::uint8_t> buffer_;
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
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
