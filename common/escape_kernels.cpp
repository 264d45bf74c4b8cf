// The escaped-text kernels, one source for every target (see scan.cpp for
// how Highway compiles and dispatches it).
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "common/escape_kernels.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/highway.h>

#include <array>
#include <bit>
#include <cstddef>
#include <cstring>

#include "common/escape_decoding.hpp"
#include "common/escape_kernels.hpp"
#include "common/simd_inl.hpp"
#include "common/targets.hpp"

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
HWY_INLINE BlockEnd decode_block(const std::uint8_t* p, Carry carry, std::uint8_t*& to) {
  const Bytes d;
  const std::size_t lanes = hn::Lanes(d);
  const V caret = hn::Set(d, static_cast<std::uint8_t>(escfmt::k_escape));
  const V nl = hn::Set(d, '\n');
  const V cr = hn::Set(d, '\r');
  const std::uint64_t raw_carets =
      mask_bits(d, p, [&](std::size_t, V v) { return hn::Eq(v, caret); });
  const std::uint64_t breaks = mask_bits(
      d, p, [&](std::size_t, V v) { return hn::Or(hn::Eq(v, nl), hn::Eq(v, cr)); });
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
  const std::uint64_t problems = hex_starts & (carets >> 2);
  const std::size_t cut =
      problems == 0 ? 64 : static_cast<std::size_t>(std::countr_zero(problems));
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
    to += simd::HWY_NAMESPACE::compress_bytes(bytes, kept >> k, to);
  }
  return {cut == 64, cut, {starts >> 63, hex_starts >> 62}};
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
  // The rest a token at a time, after the bytes of an escape begun before.
  at += (carry.second_bodies & 2) != 0 ? 2 : ((carry.first_body | carry.second_bodies) & 1);
  return decode_tokens(in, n, at, n, to);
}

#endif

}  // namespace escape_kernels::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

namespace escape_kernels {

HWY_EXPORT(DecodeListing);

namespace {
[[maybe_unused]] const bool g_capped = simd::detail::capped_from_environment();
}  // namespace

std::size_t decode_listing(const std::uint8_t* in, std::size_t n, std::size_t readable,
                           std::uint8_t*& to) {
  return HWY_DYNAMIC_DISPATCH(DecodeListing)(in, n, readable, to);
}

}  // namespace escape_kernels

#endif
