// The decoder of the escaped-text format: a listing in, the bytes it stands
// for out. It is a small state machine fed with the bytes of the listing as
// a text-mode stream delivers them, in chunks of any size; it keeps its state
// from one chunk to the next and writes what it decodes to a byte sink.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "common/streams/io.hpp"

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

  // Listing bytes decoded per write; every byte read gives at most one
  // byte written, so one piece always fits in the buffer.
  static constexpr std::size_t k_piece = 16 * 1024;

 private:
  // Room the run copies may overwrite past the decoded bytes.
  static constexpr std::size_t k_slack = 64;

  // The state machine over [IN, END), decoded bytes appended at out_[FILL];
  // gives the new fill.
  std::size_t step(const std::uint8_t* in, const std::uint8_t* end, std::size_t fill);
  // One piece [IN, IN + N) of a listing that may be read up to IN + READABLE
  // (READABLE >= N): what step() would do, a run or an escape at a time.
  std::size_t decode_piece(const std::uint8_t* in, std::size_t n, std::size_t readable,
                           std::size_t fill);
  // From IN, runs and whole escapes that start before STOP_LIMIT and end by
  // DATA_LIMIT; the listing may be read k_slack bytes past STOP_LIMIT.
  // Gives how much of the listing it decoded; the state stays between
  // escapes.
  std::size_t decode_runs(const std::uint8_t* in, std::size_t stop_limit, std::size_t data_limit,
                          std::size_t& fill);

  State state_ = State::between_escapes;
  std::uint8_t high_ = 0;          // the first hex digit's value, times 16
  bool dense_ = false;             // whether the last piece sampled held dense stop bytes
  std::uint8_t short_pieces_ = 0;  // counts short pieces, to sample every 16th
  // Decoded bytes gather here and go to the sink a piece at a time.
  std::array<std::uint8_t, k_piece + k_slack> out_{};
};

// Decodes LISTING to its end into OUT. The listing is read as text: its CRs
// already dropped, its end at the first 0x1A (a text-mode stream does both).
common::PumpEnd decode(common::ByteSource& listing, Decoder& decoder, common::ByteSink& out);

}  // namespace escundo
