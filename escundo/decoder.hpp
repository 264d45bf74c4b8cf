// The decoder of the escaped-text format: a listing in, the bytes it stands
// for out. It is a small state machine fed with the bytes of the listing as
// a text-mode stream delivers them, in chunks of any size; it keeps its state
// from one chunk to the next and writes what it decodes to a byte sink.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "common/io.hpp"

namespace escundo {

class Decoder {
 public:
  enum class State {
    between_escapes,  // the next byte stands for itself, or is a line break
    after_escape,     // a ^ was read; the next byte says what it means
    after_hex_digit,  // ^ and a first hex digit were read; the next byte ends it
  };

  // Decodes LISTING, which continues what earlier calls were given, and
  // writes the bytes of every escape it completes. False as soon as OUT
  // fails; the bytes of that chunk after the failure are not decoded.
  bool feed(std::span<const std::uint8_t> listing, common::ByteSink& out);

  // An escape cut off by the end of the input writes nothing, so the end
  // needs no call of its own; state() only tells where the decoder stands.
  State state() const { return state_; }

 private:
  State state_ = State::between_escapes;
  std::uint8_t high_ = 0;  // the first hex digit's value, times 16
  // Decoded bytes gather here and go to the sink a chunk at a time.
  std::array<std::uint8_t, 16 * 1024> out_{};
};

// Decodes LISTING to its end into OUT. The listing is read as text: its CRs
// already dropped, its end at the first 0x1A (a text-mode stream does both).
common::PumpEnd decode(common::ByteSource& listing, Decoder& decoder, common::ByteSink& out);

}  // namespace escundo
