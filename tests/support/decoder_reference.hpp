// The listing decoder as a plain state machine, a byte at a time: the
// reference that escundo::Decoder matches byte for byte and write for
// write (each write holds what one piece of Decoder::k_piece listing
// bytes decodes to).
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "common/kernels/escape_format.hpp"
#include "common/streams/io.hpp"
#include "escundo/decoder.hpp"

namespace testsupport {

class ReferenceDecoder {
 public:
  using State = escundo::Decoder::State;

  bool feed(std::span<const std::uint8_t> listing, common::ByteSink& out) {
    while (!listing.empty()) {
      const std::size_t n = std::min(listing.size(), escundo::Decoder::k_piece);
      std::vector<std::uint8_t> bytes;
      for (const std::uint8_t c : listing.first(n)) step(c, bytes);
      if (!bytes.empty() && out.write_all(bytes) != 0) return false;
      listing = listing.subspan(n);
    }
    return true;
  }
  State state() const { return state_; }

 private:
  static int hex_value(std::uint8_t c) {
    const std::size_t at = common::escfmt::k_hex_digits.find(static_cast<char>(c));
    return at == std::string_view::npos || c == 0 ? -1 : static_cast<int>(at);
  }

  void step(std::uint8_t c, std::vector<std::uint8_t>& out) {
    switch (state_) {
      case State::between_escapes:
        if (c == static_cast<std::uint8_t>(common::escfmt::k_escape)) {
          state_ = State::after_escape;
        } else if (c != '\n' && c != '\r') {
          out.push_back(c);
        }
        return;
      case State::after_escape:
        if (hex_value(c) >= 0) {
          high_ = hex_value(c) * 16;
          state_ = State::after_hex_digit;
          return;
        }
        for (const common::escfmt::NamedEscape& named : common::escfmt::k_named_escapes) {
          if (c == static_cast<std::uint8_t>(named.letter)) c = named.byte;
        }
        out.push_back(c);
        state_ = State::between_escapes;
        return;
      case State::after_hex_digit:
        // The second digit is taken by arithmetic, whatever it is.
        out.push_back(static_cast<std::uint8_t>(high_ + (c >= '0' && c <= '9' ? c - '0' : c - 87)));
        state_ = State::between_escapes;
        return;
    }
  }

  State state_ = State::between_escapes;
  int high_ = 0;
};

}  // namespace testsupport
