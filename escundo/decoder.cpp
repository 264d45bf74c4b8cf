#include "escundo/decoder.hpp"

#include <algorithm>
#include <cstring>

#include "common/escape_format.hpp"

namespace escundo {

namespace escfmt = common::escfmt;
namespace {

// What a byte does between escapes.
enum class Role : std::uint8_t { literal, line_break, escape };

constexpr std::array<Role, 256> make_roles() {
  std::array<Role, 256> roles{};
  roles['\n'] = Role::line_break;
  roles['\r'] = Role::line_break;
  roles[static_cast<std::uint8_t>(escfmt::k_escape)] = Role::escape;
  return roles;
}

// The value of a first hex digit, or -1 for a byte that is none.
constexpr std::array<std::int8_t, 256> make_hex_values() {
  std::array<std::int8_t, 256> values{};
  values.fill(-1);
  for (std::size_t i = 0; i < escfmt::k_hex_digits.size(); ++i) {
    values[static_cast<std::uint8_t>(escfmt::k_hex_digits[i])] = static_cast<std::int8_t>(i);
  }
  return values;
}

// The byte that ^ and a byte other than a hex digit stand for: the named
// escapes give theirs, every other byte (^ and a line break included)
// stands for itself.
constexpr std::array<std::uint8_t, 256> make_escaped_bytes() {
  std::array<std::uint8_t, 256> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
  for (const escfmt::NamedEscape& named : escfmt::k_named_escapes) {
    bytes[static_cast<std::uint8_t>(named.letter)] = named.byte;
  }
  return bytes;
}

constexpr std::array<Role, 256> k_roles = make_roles();
constexpr std::array<std::int8_t, 256> k_hex_values = make_hex_values();
constexpr std::array<std::uint8_t, 256> k_escaped_bytes = make_escaped_bytes();

// The second digit is not checked: a decimal digit counts as itself and any
// other byte as if it were a lower-case letter, so ^0A gives EA and ^0x 21.
constexpr int second_digit_value(std::uint8_t c) { return c >= '0' && c <= '9' ? c - '0' : c - 87; }

}  // namespace

bool Decoder::feed(std::span<const std::uint8_t> listing, common::ByteSink& out) {
  const std::uint8_t* in = listing.data();
  const std::uint8_t* const end = in + listing.size();
  while (in < end) {
    // Every byte read gives at most one byte written, so a piece of the
    // listing no longer than the buffer always fits in it.
    const std::uint8_t* const piece_end =
        in + std::min(static_cast<std::size_t>(end - in), out_.size());
    std::size_t fill = 0;
    for (; in < piece_end; ++in) {
      const std::uint8_t c = *in;
      switch (state_) {
        case State::between_escapes:
          if (k_roles[c] == Role::literal) {
            // Most of a listing is plain text: copy the whole run at once.
            const std::uint8_t* run_end = in + 1;
            while (run_end < piece_end && k_roles[*run_end] == Role::literal) ++run_end;
            const auto length = static_cast<std::size_t>(run_end - in);
            std::memcpy(out_.data() + fill, in, length);
            fill += length;
            in = run_end - 1;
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
    if (fill > 0 && out.write_all({out_.data(), fill}) != 0) return false;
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
