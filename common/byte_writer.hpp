// Where a byte engine's output goes, and the adapter onto a stream.
#pragma once

#include <cstdint>
#include <span>

#include "common/stream.hpp"

namespace common {

// Receives output bytes. write() gives false once the bytes could not be
// written; the engine then stops.
class ByteWriter {
 public:
  virtual bool write(std::span<const std::uint8_t> bytes) = 0;

 protected:
  ~ByteWriter() = default;
};

// Writes to a stream, which translates as its mode says.
class StreamWriter final : public ByteWriter {
 public:
  explicit StreamWriter(Stream& stream) : stream_(stream) {}
  bool write(std::span<const std::uint8_t> bytes) override {
    stream_.write(bytes);
    return !stream_.error();
  }

 private:
  Stream& stream_;
};

}  // namespace common
