// The decoder's vector loop: 16 bytes of listing a step. In a window where
// no ^ follows a ^ and every hex escape has two hex digits, all bytes are
// decoded at once: the escapes' values (hex, named or the byte itself),
// the literals beside them, line breaks dropped, and a byte shuffle that
// packs the bytes that stand for something. ^^ or a bad digit ends the
// window before its escape, which is decoded on its own. The AVX2
// function carries its own target attribute; it is called only where the
// processor has AVX2.
#if defined(__x86_64__)

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "escundo/decoder_tables.hpp"

namespace escundo::detail {
namespace {

// For each 8-bit mask, the indices of its set bits, then 0x80 (a shuffle
// index that gives zero).
constexpr std::array<std::uint64_t, 256> make_packings() {
  std::array<std::uint64_t, 256> packings{};
  for (std::size_t mask = 0; mask < 256; ++mask) {
    std::uint64_t packing = 0;
    std::size_t k = 0;
    for (std::size_t i = 0; i < 8; ++i) {
      if ((mask >> i) & 1) packing |= static_cast<std::uint64_t>(i) << (8 * k++);
    }
    for (; k < 8; ++k) packing |= std::uint64_t{0x80} << (8 * k);
    packings[mask] = packing;
  }
  return packings;
}

constexpr std::array<std::uint64_t, 256> k_packings = make_packings();

// How many bits each 8-bit mask has set (no popcnt instruction assumed).
constexpr std::array<std::uint8_t, 256> make_counts() {
  std::array<std::uint8_t, 256> counts{};
  for (std::size_t mask = 0; mask < 256; ++mask) {
    counts[mask] = static_cast<std::uint8_t>(std::popcount(static_cast<unsigned>(mask)));
  }
  return counts;
}

constexpr std::array<std::uint8_t, 256> k_counts = make_counts();

// One window V of the listing IN at AT: decodes what it can take, and the
// escape after that on its own. Gives false when the loop is to stop.
__attribute__((target("avx2"), always_inline)) inline bool decode_window(
    __m128i v, const std::uint8_t* in, std::size_t stop_limit, std::size_t data_limit,
    std::size_t& at, std::uint8_t*& to) {
  const __m128i caret = _mm_set1_epi8(escfmt::k_escape);
  const __m128i nl = _mm_set1_epi8('\n');
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i digit_0 = _mm_set1_epi8('0');
  const __m128i digit_9 = _mm_set1_epi8('9');
  const __m128i letter_a = _mm_set1_epi8('a');
  const __m128i letter_f = _mm_set1_epi8('f');
  const __m128i letter_bias = _mm_set1_epi8(87);  // 'a' - 10
  const __m128i low_nibble = _mm_set1_epi8(0x0F);
  // The window ends after 16 bytes or at STOP_LIMIT; the bytes after that
  // are read but not taken.
  const std::size_t end = std::min<std::size_t>(16, stop_limit - at);
  const __m128i is_caret = _mm_cmpeq_epi8(v, caret);
  const __m128i is_break = _mm_or_si128(_mm_cmpeq_epi8(v, nl), _mm_cmpeq_epi8(v, cr));
  const __m128i is_digit = _mm_cmpeq_epi8(_mm_max_epu8(_mm_min_epu8(v, digit_9), digit_0), v);
  const __m128i is_letter = _mm_cmpeq_epi8(_mm_max_epu8(_mm_min_epu8(v, letter_f), letter_a), v);
  const auto carets = static_cast<std::uint32_t>(_mm_movemask_epi8(is_caret));
  const auto breaks = static_cast<std::uint32_t>(_mm_movemask_epi8(is_break));
  const auto hex = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_or_si128(is_digit, is_letter)));
  // A ^ before a hex digit starts a hex escape of three bytes, before any
  // other byte a named escape or a byte standing for itself, of two.
  const std::uint32_t hex_escapes = carets & (hex >> 1);
  const std::uint32_t bodies = (carets << 1) | (hex_escapes << 2);
  // The first byte this window cannot take: a ^ right after a ^ (the
  // first may be the body of one before it) or a hex escape's second byte
  // that is no hex digit; else the window's end.
  const std::uint32_t problems =
      (((carets << 1) & carets) | ((hex_escapes << 2) & ~hex) | (std::uint32_t{1} << end));
  const auto problem = static_cast<std::size_t>(std::countr_zero(problems));
  // No escape may run past it: cut before a ^ right before it or a hex
  // escape two bytes before it (at most one of them is there, as a hex
  // digit follows the second).
  const std::size_t length =
      problem - (((carets << 2) >> (problem + 1)) & 1) - 2 * (((hex_escapes << 2) >> problem) & 1);
  // Line breaks between escapes stand for nothing.
  const std::uint32_t kept = ~(bodies | breaks) & ((std::uint32_t{1} << length) - 1);

  // Each ^ becomes the value of the two digits after it, or the byte its
  // letter names, or the byte after it.
  const __m128i nibbles = _mm_sub_epi8(v, _mm_blendv_epi8(letter_bias, digit_0, is_digit));
  const __m128i high = _mm_and_si128(_mm_srli_si128(nibbles, 1), low_nibble);
  const __m128i low = _mm_and_si128(_mm_srli_si128(nibbles, 2), low_nibble);
  const __m128i hex_values = _mm_or_si128(_mm_slli_epi16(high, 4), low);
  const __m128i next = _mm_srli_si128(v, 1);
  __m128i named = next;
  for (const escfmt::NamedEscape& escape : escfmt::k_named_escapes) {
    named = _mm_blendv_epi8(named, _mm_set1_epi8(static_cast<char>(escape.byte)),
                            _mm_cmpeq_epi8(next, _mm_set1_epi8(escape.letter)));
  }
  const __m128i before_hex = _mm_srli_si128(_mm_or_si128(is_digit, is_letter), 1);
  const __m128i values = _mm_blendv_epi8(named, hex_values, before_hex);
  const __m128i bytes = _mm_blendv_epi8(v, values, is_caret);
  // Pack the kept bytes of each half, then store the halves end to end.
  const std::uint32_t kept_low = kept & 0xFF;
  const std::uint32_t kept_high = kept >> 8;
  const __m128i packing =
      _mm_set_epi64x(static_cast<long long>(k_packings[kept_high] + 0x0808080808080808ULL),
                     static_cast<long long>(k_packings[kept_low]));
  const __m128i packed = _mm_shuffle_epi8(bytes, packing);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(to), packed);
  to += k_counts[kept_low];
  _mm_storel_epi64(reinterpret_cast<__m128i*>(to), _mm_srli_si128(packed, 8));
  to += k_counts[kept_high];
  at += length;
  if (problem == end) return end == 16;  // else at most an escape cut off at STOP_LIMIT is left

  // The escape the window stopped at, on its own.
  const std::size_t escape = decode_escape(in + at, data_limit - at, to);
  if (escape == 0) return false;  // cut off at DATA_LIMIT
  at += escape;
  return true;
}

}  // namespace

__attribute__((target("avx2"))) std::size_t decode_windows(const std::uint8_t* const in,
                                                           const std::size_t stop_limit,
                                                           const std::size_t data_limit,
                                                           const std::size_t readable,
                                                           std::uint8_t*& to_ref) {
  std::uint8_t* to = to_ref;
  std::size_t at = 0;
  bool more = true;
  while (more && at < stop_limit && at + 16 <= readable) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + at));
    more = decode_window(v, in, stop_limit, data_limit, at, to);
  }
  // The last bytes, with zeros (no stop bytes) after them.
  while (more && at < stop_limit) {
    alignas(16) std::array<std::uint8_t, 16> last{};
    std::memcpy(last.data(), in + at, readable - at);
    const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(last.data()));
    more = decode_window(v, in, stop_limit, data_limit, at, to);
  }
  to_ref = to;
  return at;
}

}  // namespace escundo::detail

#endif
