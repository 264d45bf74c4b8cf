// Reading a stream one byte at a time, as the tests do: the next byte
// 0..255, or k_end_of_input at the end (eof() then true) or after a read
// error (error() then true).
#pragma once

#include "common/streams/stream.hpp"

namespace stream_bytes {

inline int get(common::StreamReader& in) {
  const auto bytes = in.peek();
  if (bytes.empty()) return common::k_end_of_input;
  in.consume(1);
  return bytes[0];
}

}  // namespace stream_bytes
