#include "escundo/decoder.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include "common/kernels/escape_decoding.hpp"
#include "common/kernels/escape_format.hpp"
#include "common/kernels/escape_kernels.hpp"
#include "common/kernels/scan.hpp"

namespace escundo {

namespace escfmt = common::escfmt;
using namespace common::escfmt;
namespace {

// The bytes that end a run of literals.
constexpr scan::AnyOf k_stops(static_cast<std::uint8_t>(escfmt::k_escape), '\n', '\r');

// Copies a run of LENGTH literals in 16- or 32-byte moves, which may read
// and write up to 31 bytes past the run.
inline void copy_run(std::uint8_t* to, const std::uint8_t* from, std::size_t length) {
  if (length <= 16) {
    std::memcpy(to, from, 16);
    return;
  }
  for (std::size_t i = 0; i < length; i += 32) std::memcpy(to + i, from + i, 32);
}

}  // namespace

std::size_t Decoder::step(const std::uint8_t* in, const std::uint8_t* const end, std::size_t fill) {
  for (; in < end; ++in) {
    const std::uint8_t c = *in;
    switch (state_) {
      case State::between_escapes:
        if (k_roles[c] == Role::literal) {
          out_[fill++] = c;
        } else if (k_roles[c] == Role::escape) {
          state_ = State::after_escape;
        }
        break;
      case State::after_escape:
        if (k_hex_values[c] >= 0) {
          high_ = static_cast<std::uint8_t>(k_hex_values[c] * 16);
          state_ = State::after_hex_digit;
        } else {
          out_[fill++] = k_escaped_bytes[c];
          state_ = State::between_escapes;
        }
        break;
      case State::after_hex_digit:
        // The low 8 bits of the sum, whatever the second digit was.
        out_[fill++] = static_cast<std::uint8_t>(high_ + second_digit_value(c));
        state_ = State::between_escapes;
        break;
    }
  }
  return fill;
}

std::size_t Decoder::decode_runs(const std::uint8_t* const in, const std::size_t stop_limit,
                                 const std::size_t data_limit, std::size_t& fill) {
  // One mask per 64 bytes, whole blocks scanned (the bytes past STOP_LIMIT
  // are within the slack) and a stop bit at STOP_LIMIT that ends the last run.
  std::array<std::uint64_t, k_piece / 64 + 2> masks;
  const std::size_t blocks = stop_limit / 64 + 1;
  const std::size_t partial = stop_limit % 64;
  scan::any_of_masks(in, stop_limit + (64 - partial) % 64, k_stops, masks.data());
  std::uint64_t& last = masks[blocks - 1];
  last = partial == 0 ? 0 : last & ((std::uint64_t{1} << partial) - 1);
  last |= std::uint64_t{1} << partial;

  std::uint8_t* const first = out_.data() + fill;
  std::uint8_t* to = first;
  std::size_t at = 0;  // the first byte not yet decoded
  bool finished = false;
  for (std::size_t k = 0; k < blocks && !finished; ++k) {
    const std::size_t base = k * 64;
    for (std::uint64_t mask = masks[k]; mask != 0;) {
      const std::size_t stop = base + static_cast<std::size_t>(std::countr_zero(mask));
      mask &= mask - 1;
      // A stop byte within the escape before it is part of that escape.
      if (stop < at) continue;
      copy_run(to, in + at, stop - at);
      to += stop - at;
      at = stop;
      if (stop == stop_limit) {
        finished = true;
        break;
      }
      if (in[stop] != static_cast<std::uint8_t>(escfmt::k_escape)) {
        at = stop + 1;  // a line break stands for nothing
        continue;
      }
      // An escape cut off at DATA_LIMIT is left to the state machine.
      const std::size_t length = decode_escape(in + stop, data_limit - stop, to);
      if (length == 0) {
        finished = true;
        break;
      }
      at = stop + length;
    }
  }
  fill += static_cast<std::size_t>(to - first);
  return at;
}

std::size_t Decoder::decode_piece(const std::uint8_t* in, std::size_t n, std::size_t readable,
                                  std::size_t fill) {
  // An escape that the last piece left open is finished by the state machine.
  while (n > 0 && state_ != State::between_escapes) {
    fill = step(in, in + 1, fill);
    ++in;
    --n;
    --readable;
  }
  if (n == 0) return fill;
  std::size_t done = 0;
  {
    // Listings of binary data, mostly escapes, have a stop byte every two
    // or three bytes; text has a few a line and goes faster from stop to
    // stop. The first 256 bytes of a long piece tell, and of every 16th
    // short one (a device on standard input comes in 512-byte chunks);
    // other pieces go the way the last one went.
    if (n >= 4096 || (n >= 256 && short_pieces_++ % 16 == 0)) {
      std::array<std::uint64_t, 4> sample;
      scan::any_of_masks(in, 256, k_stops, sample.data());
      const int stops = std::popcount(sample[0]) + std::popcount(sample[1]) +
                        std::popcount(sample[2]) + std::popcount(sample[3]);
      dense_ = stops > 32;
    }
    // The windows take the whole piece; an escape cut off at its end is
    // left to the state machine.
    if (dense_) {
      std::uint8_t* to = out_.data() + fill;
      done = escape_kernels::decode_listing(in, n, readable, to);
      fill = static_cast<std::size_t>(to - out_.data());
      return step(in + done, in + n, fill);
    }
  }
  if (readable > k_slack) done = decode_runs(in, std::min(n, readable - k_slack), n, fill);
  if (done < n) {
    // The last bytes, at most k_slack of them, have too little listing
    // after them to read past: a copy with room behind them does.
    // Zeros behind them are no stops; the state machine takes what is left.
    const std::size_t rest = std::min(n - done, k_slack);
    std::array<std::uint8_t, 2 * k_slack> tail;
    std::memcpy(tail.data(), in + done, rest);
    std::memset(tail.data() + rest, 0, k_slack);
    done += decode_runs(tail.data(), rest, rest, fill);
    fill = step(in + done, in + n, fill);
  }
  return fill;
}

bool Decoder::feed(std::span<const std::uint8_t> listing, common::ByteSink& out) {
  const std::uint8_t* in = listing.data();
  std::size_t left = listing.size();
  while (left > 0) {
    const std::size_t n = std::min(left, k_piece);
    const std::size_t fill = decode_piece(in, n, left, 0);
    if (fill > 0 && out.write_all({out_.data(), fill}) != 0) return false;
    in += n;
    left -= n;
  }
  return true;
}

common::PumpEnd decode(common::ByteSource& listing, Decoder& decoder, common::ByteSink& out) {
  for (;;) {
    const common::Chunk chunk = listing.next();
    if (chunk.error != 0) return common::PumpEnd::read_failed;
    if (chunk.bytes.empty()) return common::PumpEnd::complete;
    const bool written = decoder.feed(chunk.bytes, out);
    listing.consume(chunk.bytes.size());
    if (!written) return common::PumpEnd::write_failed;
  }
}

}  // namespace escundo
