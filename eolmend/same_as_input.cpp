// The second role of the conversion engine beside converting: telling
// whether the output is still the input, byte for byte and at the same
// place, so that a file that needs no change is never rewritten and a
// rewritten one is written only from its first difference on. The output
// is compared with the input while both are at hand (verify), the input's
// last bytes are kept for output that lags behind (keep_tail, carry_),
// runs that a conversion leaves as they are are counted without being
// copied (same_prefix, same_run), and the deferred sink is started at the
// first difference, with what it has from the input left out of each write
// (leave_out).
#include <algorithm>
#include <bit>
#include <cstring>

#include "eolmend/engine.hpp"

namespace eolmend {
namespace {

constexpr std::uint8_t k_cr_byte = 0x0D;
constexpr std::uint8_t k_nl_byte = 0x0A;

}  // namespace

// The input at hand moves past CHUNK: its last bytes are kept for output
// that lags behind the input.
void Converter::keep_tail(std::span<const std::uint8_t> chunk) {
  if (checking()) verify();
  chunk_at_ += static_cast<std::int64_t>(chunk.size());
  chunk_ = {};
  if (!checking()) return;
  if (chunk.size() >= k_carry) {
    std::memcpy(carry_.data(), chunk.data() + chunk.size() - k_carry, k_carry);
    carry_len_ = k_carry;
    return;
  }
  const std::size_t keep = std::min(carry_len_, k_carry - chunk.size());
  std::memmove(carry_.data(), carry_.data() + carry_len_ - keep, keep);
  std::memcpy(carry_.data() + keep, chunk.data(), chunk.size());
  carry_len_ = keep + chunk.size();
}

// Compares the output not yet known to match with the input at the same
// place, as far as the input at hand reaches.
void Converter::verify() {
  const std::int64_t out_end = out_at() + static_cast<std::int64_t>(out_->size());
  const std::int64_t in_end = chunk_at_ + static_cast<std::int64_t>(chunk_.size());
  const std::int64_t carry_at = chunk_at_ - static_cast<std::int64_t>(carry_len_);
  const std::int64_t limit = std::min(out_end, in_end);
  while (!differs_ && same_ < limit) {
    if (same_ < carry_at) {
      differs_ = true;  // no longer at hand: taken as a difference
      return;
    }
    const bool in_carry = same_ < chunk_at_;
    const std::uint8_t* in =
        in_carry ? carry_.data() + (same_ - carry_at) : chunk_.data() + (same_ - chunk_at_);
    const auto n = static_cast<std::size_t>(std::min(in_carry ? chunk_at_ : in_end, limit) - same_);
    const std::uint8_t* out = out_->data() + (same_ - out_at());
    std::size_t k = 0;
    if (std::memcmp(out, in, n) == 0) {
      k = n;
    } else {
      while (out[k] == in[k]) ++k;
      differs_ = true;
    }
    same_ += static_cast<std::int64_t>(k);
  }
}

// True when every output byte so far is known to be the input's own, and
// the output has reached the input's byte FROM of the current block.
bool Converter::at_same_place(std::size_t from) {
  if (differs_) return false;
  verify();
  const std::int64_t out_end = out_at() + static_cast<std::int64_t>(out_->size());
  return !differs_ && same_ == out_end &&
         out_end == state_.block_offset + static_cast<std::int64_t>(from);
}

// The same for NL line ends without -sbl, in one scan and one count: the
// common case of a file already converted. The output buffer's room ends
// a run where fast_run's would end.
std::size_t Converter::same_prefix(const std::uint8_t* data, std::size_t from, std::size_t size) {
  if (options_.strip || options_.debug || state_.pending_cr || state_.held_spaces != 0 ||
      state_.escape != Escape::none || !at_same_place(from)) {
    return 0;
  }
  const std::size_t room_left = room() - 2;
  std::size_t n = 0;
  if (!options_.add_cr) {
    n = scan::plain_prefix(data + from, std::min(size - from, room_left), same_set_);
  } else {
    n = paired_line_ends(data + from, scan::plain_prefix(data + from, size - from, same_crnl_set_));
    // fast_run takes a CR NL whose CR still fits.
    if (n > room_left) n = room_left + (data[from + room_left - 1] == k_cr_byte ? 1 : 0);
  }
  if (n == 0) return 0;
  std::size_t lines = 0;
  if (!options_.add_cr) {
    lines = scan::count_byte(data + from, n, k_nl_byte);
  } else {
    // The NL masks of paired_line_ends() cover the run.
    for (std::size_t word = 0; word * 64 < n; ++word) {
      const std::size_t left = n - word * 64;
      const std::uint64_t keep = left >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << left) - 1;
      lines += static_cast<std::size_t>(std::popcount(nl_masks_[word] & keep));
    }
  }
  state_.line_count += static_cast<std::int64_t>(lines);
  state_.last_written = data[from + n - 1];
  state_.nllast = state_.last_written == k_nl_byte;
  out_->set_tail(out_->tail() + n);
  same_ += static_cast<std::int64_t>(n);
  return n;
}

// The length of the start of DATA[0, N) (plain bytes, CR and NL) in which
// every CR comes right before an NL and every NL right after a CR: CR NL
// line ends, already in the target form. A CR at its end, whose NL is not
// in sight, is left out.
std::size_t Converter::paired_line_ends(const std::uint8_t* data, std::size_t n) {
  if (n == 0) return 0;
  scan::any_of_masks(data, n, scan::AnyOf(k_cr_byte), cr_masks_.data());
  scan::any_of_masks(data, n, scan::AnyOf(k_nl_byte), nl_masks_.data());
  std::uint64_t carry = 0;  // a CR at the end of the word before
  std::size_t good = n;
  for (std::size_t word = 0; word * 64 < n; ++word) {
    const std::uint64_t cr = cr_masks_[word];
    const std::uint64_t unpaired = ((cr << 1) | carry) ^ nl_masks_[word];
    carry = cr >> 63;
    if (unpaired != 0) {
      good = std::min(n, word * 64 + static_cast<std::size_t>(std::countr_zero(unpaired)));
      break;
    }
  }
  if (good > 0 && data[good - 1] == k_cr_byte) --good;
  return good;
}

// Where the output is still the input, byte for byte and at the same
// place, runs that a conversion leaves as they are (plain bytes, and line
// ends already in the target form) are passed over without being copied:
// the output buffer counts them as fast_run would have written them. Gives
// the count of input bytes handled.
std::size_t Converter::same_run(const std::uint8_t* data, std::size_t from, std::size_t size) {
  if (!at_same_place(from)) return 0;
  const bool line_ends = !options_.strip;
  const bool add_cr = options_.add_cr;
  std::size_t out = out_->size();
  const std::size_t out_limit = out + room() - 2;
  std::size_t at = from;
  std::int64_t lines = 0;
  while (at < size && out < out_limit) {
    std::size_t chunk = at / 64;
    std::uint64_t mask = masks_[chunk] & (~std::uint64_t{0} << (at % 64));
    while (mask == 0) mask = masks_[++chunk];
    const std::size_t stop = chunk * 64 + static_cast<std::size_t>(std::countr_zero(mask));
    const std::size_t run = std::min(stop - at, out_limit - out);
    out += run;
    at += run;
    if (at == size || out == out_limit || !line_ends) break;
    if (data[at] == k_nl_byte && !add_cr) {
      at += 1;
      out += 1;
    } else if (add_cr && data[at] == k_cr_byte && at + 1 < size && data[at + 1] == k_nl_byte) {
      at += 2;
      out += 2;
    } else {
      break;
    }
    ++lines;
  }
  const std::size_t done = at - from;
  if (done > 0) {
    state_.last_written = data[at - 1];
    state_.nllast = data[at - 1] == k_nl_byte;
    state_.line_count += lines;
    out_->set_tail(out_->data() + out);
    same_ += static_cast<std::int64_t>(done);
  }
  return done;
}

// Bytes that are the input's own are not written; from the first that
// differs (or cannot be told apart) the sink takes the output, and what it
// has from the input already is left out of each write.
int Converter::leave_out(std::uint64_t at, std::size_t size, std::size_t& skip) {
  skip = 0;
  if (deferred_ == nullptr) return 0;
  const auto from = static_cast<std::int64_t>(at);
  if (!started_) {
    verify();
    if (!differs_ && same_ >= from + static_cast<std::int64_t>(size)) {
      skip = size;
      return 0;
    }
    started_ = true;
    if (const int error = deferred_->start(same_); error != 0) return error;
  }
  skip = static_cast<std::size_t>(
      std::clamp<std::int64_t>(same_ - from, 0, static_cast<std::int64_t>(size)));
  return 0;
}

bool Converter::start_sink() {
  started_ = true;
  const int error = deferred_->start(same_);
  return error == 0 || fail_write(error);
}

}  // namespace eolmend
