// The byte seam over plain handles, unbuffered by the platform: a whole
// block read or written per call.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <span>

#include "common/streams/blocked_source.hpp"
#include "common/streams/io.hpp"

namespace common {

// Reads FD a whole buffer at a time, as a reader of BLOCK-byte blocks would
// have had it: BlockedSource's whole_buffer refill, SIZE the file's size
// when it was checked.
class FdSource final : public ByteSource {
 public:
  static constexpr off_t k_size_unknown = BlockedSource::k_size_unknown;

  FdSource(int fd, std::span<std::uint8_t> buffer, off_t size = k_size_unknown,
           std::size_t block = 0)
      : source_(fd, buffer, block, BlockedSource::Refill::whole_buffer, size) {}
  Chunk next() override { return source_.next(); }
  void consume(std::size_t count) override { source_.consume(count); }
  std::int64_t expected_size() const override { return source_.expected_size(); }

 private:
  BlockedSource source_;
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
