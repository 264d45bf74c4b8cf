// The one seam between the byte engines and the world: a source of input
// bytes, a sink for output bytes and a report for the texts an engine
// prints. Streams, plain handles and the tests' in-memory fakes implement
// them; the engines know nothing else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>

#include "common/streams/format.hpp"

namespace common {

// What a source holds ready: some bytes, or none at the end of the input
// (error 0) or after a failed read (its error number).
struct Chunk {
  std::span<const std::uint8_t> bytes;
  int error = 0;
};

// Input bytes in bulk. next() gives the bytes not yet consumed, reading more
// when there are none; consume(COUNT) marks the first COUNT of them taken.
class ByteSource {
 public:
  virtual Chunk next() = 0;
  virtual void consume(std::size_t count) = 0;
  // The bytes the whole input is expected to hold, or -1 when unknown.
  virtual std::int64_t expected_size() const { return -1; }

 protected:
  ~ByteSource() = default;
};

// Output bytes. write_all() takes all of BYTES: 0, or the error number that
// kept it from doing so. After a failure the sink stays failed.
class ByteSink {
 public:
  virtual int write_all(std::span<const std::uint8_t> bytes) = 0;

 protected:
  ~ByteSink() = default;
};

// How moving a whole source into a sink ended.
enum class PumpEnd {
  complete,      // the whole input was read and written
  read_failed,   // the source failed before its end
  write_failed,  // the sink refused bytes
};

// Where an engine's reports and warnings go: each print is one text with
// its values (see format.hpp), delivered as one piece.
class Report {
 public:
  virtual void print(std::string_view format, std::initializer_list<Arg> args = {}) = 0;

 protected:
  ~Report() = default;
};

}  // namespace common
