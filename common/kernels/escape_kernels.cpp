// The escaped-text kernels, one source for every target (see scan.cpp for
// how Highway compiles and dispatches it).
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "common/kernels/escape_kernels.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/highway.h>

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/kernels/escape_decoding.hpp"
#include "common/kernels/escape_kernels.hpp"
#include "common/kernels/simd_inl.hpp"
#include "common/kernels/targets.hpp"

HWY_BEFORE_NAMESPACE();
namespace escape_kernels::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;
namespace escfmt = common::escfmt;

// A token at a time; the scalar target's body and the vector body's step
// over an escape its window cannot take.
HWY_INLINE std::size_t decode_tokens(const std::uint8_t* in, std::size_t n, std::size_t at,
                                     std::size_t until, std::uint8_t*& to) {
  while (at < until) {
    const std::uint8_t c = in[at];
    if (escfmt::k_roles[c] == escfmt::Role::literal) {
      *to++ = c;
      ++at;
    } else if (escfmt::k_roles[c] == escfmt::Role::line_break) {
      ++at;
    } else {
      const std::size_t length = escfmt::decode_escape(in + at, n - at, to);
      if (length == 0) break;  // cut off at N
      at += length;
    }
  }
  return at;
}

#if HWY_TARGET == HWY_SCALAR

std::size_t DecodeListing(const std::uint8_t* in, std::size_t n, std::size_t, std::uint8_t*& to) {
  return decode_tokens(in, n, 0, n, to);
}

Expanded ExpandEscapes(const std::uint8_t*, std::size_t, const EscapeShape&, std::size_t,
                       std::uint8_t*, Lines*) {
  return {0, 0};  // the caller's loop is the scalar body
}

#else

using simd::HWY_NAMESPACE::Bytes;
using simd::HWY_NAMESPACE::in_range;
using simd::HWY_NAMESPACE::mask_bits;
using V = hn::Vec<Bytes>;

// What a second hex digit adds, by arithmetic on any byte (as the state
// machine takes it); for a first digit it is the digit's value.
HWY_INLINE V digit_values(V v) {
  const Bytes d;
  const auto decimal = in_range(v, '0', '9');
  return hn::Sub(v, hn::IfThenElse(decimal, hn::Set(d, '0'), hn::Set(d, 87)));
}

HWY_INLINE auto is_hex_digit(V v) { return hn::Or(in_range(v, '0', '9'), in_range(v, 'a', 'f')); }

// The byte ^ and the byte V stand for when V is no hex digit.
HWY_INLINE V named_values(V v) {
  const Bytes d;
  V named = v;
  for (const escfmt::NamedEscape& escape : escfmt::k_named_escapes) {
    named = hn::IfThenElse(hn::Eq(v, hn::Set(d, static_cast<std::uint8_t>(escape.letter))),
                           hn::Set(d, escape.byte), named);
  }
  return named;
}

// The bytes at the start of a block that belong to an escape begun in
// the block before: its first body byte (bit 0) and its second (bit 0 or
// 1, for a hex escape).
struct Carry {
  std::uint64_t first_body = 0;
  std::uint64_t second_bodies = 0;
};

// How one block ended: whole, with the carry into the next, or cut before
// an escape it could not take.
struct BlockEnd {
  bool whole;
  std::size_t cut;
  Carry carry;
};

// The 64-bit mask of bits below BIT (at most 64).
HWY_INLINE std::uint64_t below(std::size_t bit) {
  return bit >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bit) - 1;
}

// One block of 64 listing bytes at P, 66 of them readable, all of whose
// tokens end within those 66. A caret either starts an escape or is the
// body of the one before it: in a run of carets every other one from the
// first on starts one, which the carry of an addition finds for all runs
// at once (a run starting at an odd bit, plus the run, carries out of it
// exactly when its length is odd). A hex escape whose second digit is a
// caret would throw that count off: the block is cut before it.
HWY_INLINE BlockEnd decode_block(const std::uint8_t* p, Carry carry, std::uint8_t*& to,
                                 std::size_t end = 66) {
  const Bytes d;
  const std::size_t lanes = hn::Lanes(d);
  const V caret = hn::Set(d, static_cast<std::uint8_t>(escfmt::k_escape));
  const V nl = hn::Set(d, '\n');
  const V cr = hn::Set(d, '\r');
  const std::uint64_t raw_carets =
      mask_bits(d, p, [&](std::size_t, V v) { return hn::Eq(v, caret); });
  const std::uint64_t breaks =
      mask_bits(d, p, [&](std::size_t, V v) { return hn::Or(hn::Eq(v, nl), hn::Eq(v, cr)); });
  const std::uint64_t hex_next =
      mask_bits(d, p + 1, [&](std::size_t, V v) { return is_hex_digit(v); });

  constexpr std::uint64_t k_even = 0x5555555555555555ULL;
  const std::uint64_t carets = raw_carets & ~(carry.first_body | carry.second_bodies);
  const std::uint64_t follows = carets << 1 | carry.first_body;
  const std::uint64_t odd_starts = carets & ~k_even & ~follows;
  const std::uint64_t first_bodies = (k_even ^ ((odd_starts + carets) << 1)) & follows;
  const std::uint64_t starts = carets & ~first_bodies;
  const std::uint64_t hex_starts = starts & hex_next;
  const std::uint64_t second_bodies = hex_starts << 2 | carry.second_bodies;
  // (With END, the tokens must also end by END: the block is cut before
  // the first that does not.)
  const std::uint64_t problems = (hex_starts & (carets >> 2)) | ~below(end) |
                                 (starts & ~hex_starts & ~below(end - 1)) |
                                 (hex_starts & ~below(end < 2 ? 0 : end - 2));
  const std::size_t cut = problems == 0 ? 64 : static_cast<std::size_t>(std::countr_zero(problems));
  const std::uint64_t kept =
      (starts | ~(raw_carets | breaks | first_bodies | second_bodies)) & below(cut);

  // Bit arrays for LoadMaskBits, which reads 8 bytes from where it starts.
  alignas(8) std::array<std::uint8_t, 16> start_bits{};
  alignas(8) std::array<std::uint8_t, 16> hex_bits{};
  simd::HWY_NAMESPACE::store_bits(starts, start_bits.data());
  simd::HWY_NAMESPACE::store_bits(hex_starts, hex_bits.data());
  for (std::size_t k = 0; k < cut; k += lanes) {
    // Each escape's byte comes from the two bytes after its caret.
    const V v0 = hn::LoadU(d, p + k);
    const V v1 = hn::LoadU(d, p + k + 1);
    const V v2 = hn::LoadU(d, p + k + 2);
    const V hex = hn::Add(hn::ShiftLeft<4>(digit_values(v1)), digit_values(v2));
    const V value =
        hn::IfThenElse(hn::LoadMaskBits(d, hex_bits.data() + k / 8), hex, named_values(v1));
    const V bytes = hn::IfThenElse(hn::LoadMaskBits(d, start_bits.data() + k / 8), value, v0);
    to += simd::HWY_NAMESPACE::compress_bytes(d, bytes, kept >> k, to);
  }
  return {cut == 64, cut, {starts >> 63, hex_starts >> 62}};
}

// Sixteen input bytes a step: the characters of each byte's three slots
// are picked by compares and blends (a slot an escape does not use holds
// 0), interleaved into four vectors of four slots a byte, and the used
// slots of each packed by one compress.
using Block = hn::CappedTag<std::uint8_t, 16>;
using VB = hn::Vec<Block>;

// Packs the nonzero slots of SLOT0, SLOT1 and SLOT2 byte after byte to TO,
// and may write up to 16 bytes past them.
HWY_INLINE void store_slots(VB slot0, VB slot1, VB slot2, std::uint8_t* to) {
  const Block d;
  const hn::Repartition<std::uint16_t, Block> d16;
  const VB zero = hn::Zero(d);
  const auto pairs_low = hn::BitCast(d16, hn::InterleaveLower(d, slot0, slot1));
  const auto pairs_high = hn::BitCast(d16, hn::InterleaveUpper(d, slot0, slot1));
  const auto thirds_low = hn::BitCast(d16, hn::InterleaveLower(d, slot2, zero));
  const auto thirds_high = hn::BitCast(d16, hn::InterleaveUpper(d, slot2, zero));
  // (One at a time: vectors cannot be array elements on every target.)
  const auto pack = [&](VB group) {
    to += simd::HWY_NAMESPACE::compress_bytes(d, group, hn::Ne(group, zero), to);
  };
  pack(hn::BitCast(d, hn::InterleaveLower(d16, pairs_low, thirds_low)));
  pack(hn::BitCast(d, hn::InterleaveUpper(d16, pairs_low, thirds_low)));
  pack(hn::BitCast(d, hn::InterleaveLower(d16, pairs_high, thirds_high)));
  pack(hn::BitCast(d, hn::InterleaveUpper(d16, pairs_high, thirds_high)));
}

Expanded ExpandEscapes(const std::uint8_t* in, std::size_t n, const EscapeShape& shape,
                       std::size_t room, std::uint8_t* out, Lines* lines) {
  const Block d;
  const simd::HWY_NAMESPACE::Nibbles<Block> self(shape.self);
  const simd::HWY_NAMESPACE::Nibbles<Block> pair(shape.pair);
  const simd::HWY_NAMESPACE::AnyOfFour<Block> stops(shape.stops.bytes);
  const VB named = hn::LoadU(d, shape.named.data());
  const VB digits =
      hn::LoadU(d, reinterpret_cast<const std::uint8_t*>(escfmt::k_hex_digits.data()));
  const VB caret = hn::Set(d, static_cast<std::uint8_t>(escfmt::k_escape));
  // Without lines, a width no escape reaches.
  const std::int64_t width = lines != nullptr ? lines->width : INT64_MAX;
  std::int64_t column = lines != nullptr ? lines->column : 0;
  // The line end's length, and its bytes as they are stored: CR NL or NL.
  const std::size_t end_size = lines != nullptr && lines->cr_nl ? 2 : 1;
  const auto put_end = [end_size](std::uint8_t* at) {
    if (end_size == 2) *at++ = '\r';
    *at = '\n';
  };
  Expanded done{0, 0};
  while (n - done.consumed >= 16) {
    const VB b = hn::LoadU(d, in + done.consumed);
    const auto escaped = self.stops<true>(b);
    const auto hex = hn::And(escaped, pair.stops<true>(b));
    const VB high = hn::TableLookupBytes(digits, hn::ShiftRight<4>(b));
    const VB low = hn::TableLookupBytes(digits, hn::And(b, hn::Set(d, 0x0F)));
    const VB letter = hn::IfThenElse(in_range(b, 0, 0x0F), hn::TableLookupBytes(named, b), b);
    const VB slot0 = hn::IfThenElse(escaped, caret, b);
    const VB slot1 = hn::IfThenElseZero(escaped, hn::IfThenElse(hex, high, letter));
    const VB slot2 = hn::IfThenElseZero(hex, low);
    const std::uint64_t stop_bits = mask_bits(d, stops.hits(b));
    const std::uint64_t escaped_bits = mask_bits(d, escaped);
    const std::uint64_t hex_bits = mask_bits(d, hex);
    std::size_t length =
        16 + static_cast<std::size_t>(std::popcount(escaped_bits) + std::popcount(hex_bits));
    if (HWY_LIKELY(stop_bits == 0 && done.written + length <= room &&
                   column + static_cast<std::int64_t>(length) <= width)) {
      // The common step, whose next load waits for no result of this one;
      // sixteen bytes that stand for themselves (text) are one store.
      if (escaped_bits == 0) {
        hn::StoreU(b, d, out + done.written);
      } else {
        store_slots(slot0, slot1, slot2, out + done.written);
      }
      done.written += length;
      done.consumed += 16;
      column += static_cast<std::int64_t>(length);
      continue;
    }
    // Up to a stop byte, the escapes that fit the room and the line.
    const std::size_t take =
        stop_bits == 0 ? 16 : static_cast<std::size_t>(std::countr_zero(stop_bits));
    // Where each byte's escape ends, as a prefix sum of the lengths.
    const hn::RebindToSigned<Block> di;
    auto ends = hn::BitCast(
        di, hn::Sub(hn::Sub(hn::Set(d, 1), hn::VecFromMask(d, escaped)), hn::VecFromMask(d, hex)));
    ends = hn::Add(ends, hn::ShiftLeftLanes<1>(di, ends));
    ends = hn::Add(ends, hn::ShiftLeftLanes<2>(di, ends));
    ends = hn::Add(ends, hn::ShiftLeftLanes<4>(di, ends));
    ends = hn::Add(ends, hn::ShiftLeftLanes<8>(di, ends));
    const std::int64_t room_left = static_cast<std::int64_t>(room - done.written);
    const std::int64_t line_left = width - column;
    const auto clamp = [](std::int64_t left) {
      return static_cast<std::int8_t>(left < 0 ? -1 : left > 64 ? 64 : left);
    };
    const auto past = hn::Or(hn::Gt(ends, hn::Set(di, clamp(room_left))),
                             hn::Gt(ends, hn::Set(di, clamp(line_left))));
    const std::intptr_t first_past = hn::FindFirstTrue(di, past);
    const std::size_t fits =
        first_past < 0 ? take : std::min(take, static_cast<std::size_t>(first_past));
    alignas(16) std::array<std::int8_t, 16> end_of;
    hn::Store(ends, di, end_of.data());
    length = fits == 0 ? 0 : static_cast<std::size_t>(end_of[fits - 1]);
    const bool wraps = fits < take && end_of[fits] <= room_left && end_of[fits] > line_left;
    store_slots(slot0, slot1, slot2, out + done.written);
    // The line ends before the escape that passes the width. In a line of
    // 48 or more, the rest of the step fits the next line whole (at most
    // 16 escapes of 3): it moves on by the line end's length to make room
    // for it.
    const auto rest = static_cast<std::size_t>(take == 0 ? 0 : end_of[take - 1]) - length;
    if (wraps && width >= 48 && done.written + length + end_size + rest <= room) {
      std::uint8_t* const cut = out + done.written + length;
      std::memmove(cut + end_size, cut, rest);
      put_end(cut);
      done.written += length + end_size + rest;
      done.consumed += take;
      column = static_cast<std::int64_t>(rest);
      lines->ended = true;
      lines->last_start = static_cast<std::size_t>(cut + end_size - out);
      if (take < 16) break;  // before a stop byte
      continue;
    }
    done.written += length;
    done.consumed += fits;
    column += static_cast<std::int64_t>(length);
    if (!wraps && fits == take && take < 16 && lines != nullptr && lines->nl_escape != nullptr) {
      // Everything fitted up to the stop byte, a data NL: its escape
      // (alone on a line where it would pass the width) ends the line.
      const bool passes = column + 2 > width;
      const std::size_t size = (passes ? end_size : 0) + 2 + end_size;
      if (done.written + size > room) break;
      if (passes) {
        put_end(out + done.written);
        done.written += end_size;
      }
      out[done.written] = static_cast<std::uint8_t>(lines->nl_escape[0]);
      out[done.written + 1] = static_cast<std::uint8_t>(lines->nl_escape[1]);
      put_end(out + done.written + 2);
      done.written += 2 + end_size;
      done.consumed += 1;
      column = 0;
      lines->ended = true;
      lines->last_start = done.written;
      continue;
    }
    // Otherwise the line end ends the line here, if it and the next escape
    // have room, and the next step starts at that escape.
    if (!wraps || done.written + end_size + 3 > room) break;
    put_end(out + done.written);
    done.written += end_size;
    column = 0;
    lines->ended = true;
    lines->last_start = done.written;
  }
  if (lines != nullptr) lines->column = column;
  return done;
}

std::size_t DecodeListing(const std::uint8_t* in, std::size_t n, std::size_t readable,
                          std::uint8_t*& to) {
  std::size_t at = 0;
  Carry carry;
  // Blocks whose tokens all end within the piece and the readable bytes.
  while (n - at >= 66 && readable - at >= 66) {
    const BlockEnd end = decode_block(in + at, carry, to);
    if (end.whole) {
      at += 64;
      carry = end.carry;
      continue;
    }
    // The escape the block stopped at, on its own; the next block starts
    // after it.
    at = decode_tokens(in, n, at + end.cut, at + end.cut + 1, to);
    carry = Carry{};
  }
  // The last bytes (fewer than 66) from a zero-padded copy, in a block
  // whose tokens end by N; then the rest a token at a time, after the
  // bytes of an escape begun before.
  if (n - at >= 2) {
    alignas(64) std::array<std::uint8_t, 64 + 66> last{};
    std::memcpy(last.data(), in + at, n - at);
    const BlockEnd end = decode_block(last.data(), carry, to, n - at);
    at += end.cut;
    carry = end.whole ? end.carry : Carry{};
  }
  at += (carry.second_bodies & 2) != 0 ? 2 : ((carry.first_body | carry.second_bodies) & 1);
  return decode_tokens(in, n, at, n, to);
}

#endif

}  // namespace escape_kernels::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

namespace escape_kernels {

namespace escfmt = common::escfmt;

HWY_EXPORT(DecodeListing);
HWY_EXPORT(ExpandEscapes);

namespace {
[[maybe_unused]] const bool g_capped = simd::detail::capped_from_environment();
}  // namespace

std::size_t decode_listing(const std::uint8_t* in, std::size_t n, std::size_t readable,
                           std::uint8_t*& to) {
  return HWY_DYNAMIC_DISPATCH(DecodeListing)(in, n, readable, to);
}

Expanded expand_escapes(const std::uint8_t* in, std::size_t n, const EscapeShape& shape,
                        std::size_t room, std::uint8_t* out, Lines* lines) {
  return HWY_DYNAMIC_DISPATCH(ExpandEscapes)(in, n, shape, room, out, lines);
}

std::array<char, 4> EscapeShape::text(std::uint8_t byte) const {
  const auto in = [](const scan::ByteSet& set, std::uint8_t b) { return set.table()[b] != 0; };
  const char caret = escfmt::k_escape;
  if (in(self, byte)) return {static_cast<char>(byte), 0, 0, 0};
  if (in(pair, byte)) return {caret, static_cast<char>(byte < 0x10 ? named[byte] : byte), 0, 0};
  return {caret, escfmt::k_hex_digits[byte >> 4], escfmt::k_hex_digits[byte & 0x0F], 0};
}

}  // namespace escape_kernels

#endif
