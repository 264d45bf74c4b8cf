#include "eolmend/engine.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include "common/streams/piped_outlet.hpp"
#include "eolmend/messages.hpp"

namespace eolmend {
namespace {

// Byte classes, tested in this order; the first that fits decides.
enum ByteClass : std::uint8_t {
  k_typographic,   // 8-bit punctuation with a 7-bit rendering
  k_other_8bit,    // every other byte from 0x7F up
  k_escape_start,  // "=", only while equal-sign escapes are undone
  k_printable,     // 0x20 to 0x7E
  k_text_control,  // EOT, BEL, BS, TAB, FF
  k_cr,
  k_nl,
  k_ctrl_z,
  k_binary,  // the other control bytes: no text file holds them
};

constexpr std::uint8_t k_cr_byte = 0x0D;
constexpr std::uint8_t k_nl_byte = 0x0A;
constexpr std::uint8_t k_space = 0x20;
constexpr std::uint8_t k_ctrl_z_byte = 0x1A;

// The most bytes one step can add to the output, held spaces aside.
constexpr std::size_t k_step_room = 8;

// The 7-bit rendering of each typographic byte; empty for the others.
constexpr std::array<std::string_view, 256> k_typographic_text = [] {
  std::array<std::string_view, 256> table{};
  table[0x85] = "...";
  table[0x8C] = "`";
  table[0x91] = "`";
  table[0x92] = "'";
  table[0x93] = "\"";
  table[0x94] = "\"";
  table[0x95] = "o";
  table[0x96] = "-";
  table[0x97] = "--";
  table[0xB2] = "\"";
  table[0xB3] = "\"";
  table[0xB9] = "'";
  return table;
}();

constexpr std::array<std::uint8_t, 256> k_base_classes = [] {
  std::array<std::uint8_t, 256> table{};
  for (std::size_t b = 0; b < table.size(); ++b) {
    if (!k_typographic_text[b].empty()) {
      table[b] = k_typographic;
    } else if (b >= 0x7F) {
      table[b] = k_other_8bit;
    } else if (b >= 0x20) {
      table[b] = k_printable;
    } else {
      table[b] = k_binary;
    }
  }
  for (std::size_t b : {0x04, 0x07, 0x08, 0x09, 0x0C}) table[b] = k_text_control;
  table[k_cr_byte] = k_cr;
  table[k_nl_byte] = k_nl;
  table[k_ctrl_z_byte] = k_ctrl_z;
  return table;
}();

// The class of each byte value under OPTIONS.
std::array<std::uint8_t, 256> classes_for(const ConvertOptions& options) {
  std::array<std::uint8_t, 256> classes = k_base_classes;
  if (options.equal_escapes) classes['='] = k_escape_start;
  return classes;
}

// Bytes that, with no CR pending, no spaces held and no escape open, are
// written as they are and only clear nllast: runs of them are copied whole.
std::array<bool, 256> plain_for(const ConvertOptions& options,
                                const std::array<std::uint8_t, 256>& classes) {
  std::array<bool, 256> plain{};
  for (std::size_t b = 0; b < plain.size(); ++b) {
    const std::uint8_t c = classes[b];
    plain[b] = c == k_printable || c == k_text_control ||
               (!options.seven_bit && (c == k_typographic || c == k_other_8bit));
  }
  return plain;
}

// The plain bytes and NL (and CR, for CR NL line ends): what a conversion
// leaves as it is where nothing is held, as long as the line ends are
// already in the target form.
std::array<bool, 256> same_for(const std::array<bool, 256>& plain, bool cr) {
  std::array<bool, 256> same = plain;
  same[k_nl_byte] = true;
  same[k_cr_byte] = cr;
  return same;
}

// Copies SIZE bytes in whole pieces: up to k_copy_over - 1 bytes past the
// end are read and overwritten. The first piece is large enough for most
// lines, so that their copy takes no branch on their length.
constexpr std::size_t k_copy_over = 128;
inline void copy_over(std::uint8_t* out, const std::uint8_t* in, std::size_t size) {
  std::memcpy(out, in, k_copy_over);
  for (std::size_t i = k_copy_over; i < size; i += 64) std::memcpy(out + i, in + i, 64);
}

}  // namespace

Converter::Converter(const ConvertOptions& options, Reports reports)
    : options_(options),
      reports_(reports),
      class_(classes_for(options)),
      plain_(plain_for(options, class_)),
      plain_set_(plain_),
      same_set_(same_for(plain_, false)),
      same_crnl_set_(same_for(plain_, true)) {}

void Converter::reset(DeferredSink* deferred) {
  state_ = FileState{};
  write_error_ = 0;
  stop_ = RunEnd::completed;
  deferred_ = deferred;
  started_ = false;
  differs_ = false;
  same_ = 0;
  chunk_ = {};
  chunk_at_ = 0;
  carry_len_ = 0;
}

RunResult Converter::run(common::ByteSource& source, common::ByteSink& sink,
                         std::string_view name) {
  reset(nullptr);
  return run_into(source, sink, name);
}

RunResult Converter::run(common::ByteSource& source, DeferredSink& sink, std::string_view name) {
  reset(&sink);
  return run_into(source, sink, name);
}

RunResult Converter::run_into(common::ByteSource& source, common::ByteSink& sink,
                              std::string_view name) {
  if (common::writer_thread_pays(source.expected_size())) {
    common::PipedOutlet piped(sink, k_output_size);
    if (piped.started()) return run_through(source, piped, name);
  }
  common::DirectOutlet direct(output_, sink);
  return run_through(source, direct, name);
}

RunResult Converter::run_through(common::ByteSource& source, common::Outlet& outlet,
                                 std::string_view name) {
  common::BlockedSink out(outlet, k_block_size, k_io_block,
                          common::BlockedSink::Marks::explicit_hand_over, k_page);
  out.leave_out_by(this);
  out_ = &out;
  name_ = name;
  for (;;) {
    const common::Chunk chunk = source.next();
    if (chunk.error != 0) {
      // A write that failed before the read would have been seen first.
      if (!settle()) return {stop_, state_.line_count, write_error_};
      return {RunEnd::read_failed, state_.line_count, chunk.error};
    }
    if (chunk.bytes.empty()) break;
    chunk_ = chunk.bytes;
    if (!convert_chunk(chunk.bytes)) return {stop_, state_.line_count, write_error_};
    keep_tail(chunk.bytes);
    source.consume(chunk.bytes.size());
  }
  // A pending CR and held spaces are dropped with the end of the input.
  if (!end_escape()) return {stop_, state_.line_count, write_error_};
  if (!written(out.flush() && out.drain())) return {stop_, state_.line_count, write_error_};
  // An output that is the input cut short still takes its bytes from it.
  if (checking() && out_at() < state_.block_offset && !start_sink()) {
    return {stop_, state_.line_count, write_error_};
  }
  return {RunEnd::completed, state_.line_count, 0};
}

// A chunk is converted a block at a time: its bytes up to each multiple of
// k_block_size of the input, and the rest up to its end.
bool Converter::convert_chunk(std::span<const std::uint8_t> chunk) {
  std::size_t at = 0;
  while (at < chunk.size()) {
    const auto into_block = static_cast<std::size_t>(state_.block_offset) % k_block_size;
    const std::size_t size = std::min(k_block_size - into_block, chunk.size() - at);
    if (!convert_block(chunk.data() + at, size, chunk.size() - at)) return false;
    state_.block_offset += static_cast<std::int64_t>(size);
    at += size;
  }
  return true;
}

// Converts DATA[0, SIZE), one block; READABLE bytes from DATA on may be
// read.
bool Converter::convert_block(const std::uint8_t* data, std::size_t size, std::size_t readable) {
  std::size_t i = 0;
  // A block the conversion leaves as it is needs no stop masks.
  while (checking() && i < size) {
    if (room() < k_step_room && !hand_over()) return false;
    const std::size_t same = same_prefix(data, i, size);
    if (same == 0) break;
    i += same;
  }
  if (i == size) return room() == k_block_size || hand_over();
  const std::size_t whole = size / 64;
  scan::stop_masks(data, whole, plain_set_, masks_.data());
  std::size_t chunks = whole;
  if (size % 64 != 0) {
    // The last piece is scanned from a copy, and its bits past the end are stops.
    std::array<std::uint8_t, 64> last{};
    std::memcpy(last.data(), data + whole * 64, size % 64);
    scan::stop_masks(last.data(), 1, plain_set_, &masks_[whole]);
    masks_[whole] |= ~std::uint64_t{0} << (size % 64);
    ++chunks;
  }
  masks_[chunks] = ~std::uint64_t{0};
  while (i < size) {
    if (room() < k_step_room && !hand_over()) return false;
    // Under diagnostic lines every byte takes the full step: the reference
    // the tight loop is tested against.
    if (!options_.debug && !state_.pending_cr && state_.held_spaces == 0 &&
        state_.escape == Escape::none && !(options_.strip && state_.nllast)) {
      if (checking()) {
        const std::size_t same = same_run(data, i, size);
        if (same > 0) {
          i += same;
          continue;
        }
      }
      const std::size_t done = fast_run(data, i, size, readable);
      if (done > 0) {
        i += done;
        continue;
      }
    }
    if (!step(data[i], state_.block_offset + static_cast<std::int64_t>(i) + 1)) return false;
    ++i;
  }
  return room() == k_block_size || hand_over();
}

// The common case in one tight loop: plain bytes, and line ends (NL or CR
// NL) where no blank line can be dropped.
// Starts at FROM in DATA[0, SIZE), the current block, of which READABLE
// bytes may be read; stops at the first byte that needs the full step, or
// when the output buffer is nearly full. Gives the count of input bytes
// handled.
std::size_t Converter::fast_run(const std::uint8_t* data, std::size_t from, std::size_t size,
                                std::size_t readable) {
  const bool line_ends = !options_.strip;
  const bool add_cr = options_.add_cr;
  std::uint8_t* out = out_->tail();
  // Room for a line end is always left.
  std::uint8_t* const out_end = out + room() - 2;
  std::size_t at = from;
  std::int64_t lines = 0;
  while (at < size && out < out_end) {
    // The next stop byte: the lowest set bit from AT on.
    std::size_t chunk = at / 64;
    std::uint64_t mask = masks_[chunk] & (~std::uint64_t{0} << (at % 64));
    while (mask == 0) mask = masks_[++chunk];
    const std::size_t stop = chunk * 64 + static_cast<std::size_t>(std::countr_zero(mask));
    // The plain run before it is copied whole, as far as the buffer allows.
    const std::size_t run = std::min(stop - at, static_cast<std::size_t>(out_end - out));
    if (readable - at >= run + k_copy_over) {
      copy_over(out, data + at, run);
    } else {
      std::memcpy(out, data + at, run);
    }
    out += run;
    at += run;
    if (at == size || out == out_end || !line_ends) break;
    // A byte the plain run stopped at, or the first the buffer had no room for.
    if (data[at] == k_nl_byte) {
      ++at;
    } else if (data[at] == k_cr_byte && at + 1 < size && data[at + 1] == k_nl_byte) {
      at += 2;
    } else {
      break;
    }
    if (add_cr) *out++ = k_cr_byte;
    *out++ = k_nl_byte;
    ++lines;
  }
  const std::size_t done = at - from;
  if (done > 0) {
    // Every byte handled here wrote something; only a line end reads NL.
    state_.last_written = out[-1];
    state_.nllast = data[at - 1] == k_nl_byte;
    state_.line_count += lines;
    out_->set_tail(out);
  }
  return done;
}

bool Converter::step(std::uint8_t byte, std::int64_t position) {
  if (state_.escape != Escape::none) return resolve_escape(byte, position);

  if (state_.held_spaces > 0 && byte != k_space && byte != k_cr_byte && byte != k_nl_byte &&
      !write_held_spaces()) {
    return false;
  }
  switch (class_[byte]) {
    case k_typographic:
      apply_pending_cr();
      state_.nllast = false;
      if (options_.seven_bit) {
        for (char c : k_typographic_text[byte]) emit(static_cast<std::uint8_t>(c));
      } else {
        emit(byte);
      }
      return true;
    case k_other_8bit:
      apply_pending_cr();
      state_.nllast = false;
      emit(byte);
      if (options_.seven_bit) warn_eight_bit(byte);
      return true;
    case k_escape_start:
      state_.nllast = false;
      apply_pending_cr();
      state_.escape = Escape::after_eq;
      return true;
    case k_printable:
      apply_pending_cr();
      if (options_.strip && state_.nllast && byte == k_space) {
        ++state_.held_spaces;
        return true;
      }
      state_.nllast = false;
      emit(byte);
      return true;
    case k_text_control:
      apply_pending_cr();
      state_.nllast = false;
      emit(byte);
      return true;
    case k_cr:
      if (options_.debug) {
        reports_.out.print(k_dbg_cr,
                           {state_.line_count, state_.nllast ? 1 : 0, options_.strip ? 1 : 0});
      }
      if (state_.nllast && options_.strip) {
        state_.held_spaces = 0;
        return true;
      }
      // A run of CR bytes stays one pending CR.
      state_.pending_cr = true;
      return true;
    case k_nl:
      if (state_.nllast && options_.strip) {
        // A blank line: its spaces, CR bytes and NL all vanish.
        state_.held_spaces = 0;
        if (options_.debug) reports_.out.print(k_dbg_strip);
        return true;
      }
      // A CR right before the NL belongs to the line end, so it is dropped here.
      state_.pending_cr = false;
      ++state_.line_count;
      if (options_.add_cr) emit(k_cr_byte);
      emit(k_nl_byte);
      state_.nllast = true;
      return true;
    case k_ctrl_z:
      state_.nllast = false;
      if (options_.seven_bit) return true;
      return binary_byte(byte, position);
    default:
      return binary_byte(byte, position);
  }
}

// Reads the byte after "=" (or after "=" and one more byte). Bytes that form
// no escape are handled by the ordinary step, in their order.
bool Converter::resolve_escape(std::uint8_t byte, std::int64_t position) {
  const Escape escape = state_.escape;
  state_.escape = Escape::none;
  const bool after_space = state_.last_written == k_space;
  switch (escape) {
    case Escape::after_eq:
      switch (byte) {
        case '9':
          state_.escape = Escape::after_eq_9;
          return true;
        case '3':
          state_.escape = Escape::after_eq_3;
          return true;
        case 'B':
          state_.escape = Escape::after_eq_b;
          return true;
        case k_cr_byte:
          state_.escape = Escape::after_eq_cr;
          return true;
        case k_nl_byte:
          // A soft line break; after a space the line end is kept.
          return !after_space || step(byte, position);
        default:
          emit('=');
          return step(byte, position);
      }
    case Escape::after_eq_9:
      switch (byte) {
        case '1':
          emit('`');
          return true;
        case '2':
          emit('\'');
          return true;
        case '3':
        case '4':
          emit('"');
          return true;
        default:
          emit('=');
          step('9', 0);
          return step(byte, position);
      }
    case Escape::after_eq_3:
      emit('=');
      if (byte == 'D') return true;
      step('3', 0);
      return step(byte, position);
    case Escape::after_eq_b:
      if (byte == '4') {
        emit('\'');
        return true;
      }
      emit('=');
      step('B', 0);
      return step(byte, position);
    case Escape::after_eq_cr:
      if (byte == k_nl_byte) {
        if (!after_space) return true;
        return step(k_cr_byte, 0) && step(byte, position);
      }
      emit('=');
      return step(k_cr_byte, 0) && step(byte, position);
    case Escape::none:
      break;
  }
  return step(byte, position);
}

// At the end of the input an open escape matches nothing: its "=" is copied
// and the bytes read after it are handled as usual.
bool Converter::end_escape() {
  const Escape escape = state_.escape;
  state_.escape = Escape::none;
  if (escape == Escape::none) return true;
  emit('=');
  switch (escape) {
    case Escape::after_eq_9:
      return step('9', 0);
    case Escape::after_eq_3:
      return step('3', 0);
    case Escape::after_eq_b:
      return step('B', 0);
    case Escape::after_eq_cr:
      return step(k_cr_byte, 0);
    case Escape::after_eq:
    case Escape::none:
      break;
  }
  return true;
}

bool Converter::binary_byte(std::uint8_t byte, std::int64_t position) {
  const std::int64_t line = state_.line_count + 1;
  if (options_.no_skip) {
    if (options_.verbosity >= 1) {
      if (!settle()) return false;
      reports_.out.print(k_msg_binary_kept, {name_, line, position, byte});
    }
    apply_pending_cr();
    emit(byte);
    return true;
  }
  // A failed write before this byte would have ended the file first.
  if (!settle()) return false;
  switch (options_.verbosity) {
    case 0:
      if (options_.warn_binary) reports_.err.print(k_msg_binary_quiet, {name_});
      break;
    case 1:
      reports_.out.print(k_msg_binary_short, {name_, line, position, byte});
      break;
    default:
      reports_.out.print(k_msg_binary_long, {name_, line, position, byte});
      break;
  }
  stop_ = RunEnd::binary_stop;
  return false;
}

bool Converter::warn_eight_bit(std::uint8_t byte) {
  if (state_.warned[byte]) return true;
  if (!settle()) return false;
  state_.warned[byte] = true;
  reports_.out.print(k_msg_eight_bit, {byte, byte, state_.line_count + 1});
  return true;
}

void Converter::apply_pending_cr() {
  if (!state_.pending_cr) return;
  state_.pending_cr = false;
  emit(k_cr_byte);
}

// Held spaces may outnumber the room in the output buffer, so they are
// written in pieces, and room for the step that follows is left.
bool Converter::write_held_spaces() {
  while (state_.held_spaces > 0) {
    if (room() < k_step_room && !hand_over()) return false;
    const auto piece = static_cast<std::size_t>(
        std::min<std::int64_t>(state_.held_spaces, static_cast<std::int64_t>(room())));
    std::memset(out_->tail(), k_space, piece);
    out_->set_tail(out_->tail() + piece);
    state_.held_spaces -= static_cast<std::int64_t>(piece);
    state_.last_written = k_space;
  }
  return room() >= k_step_room || hand_over();
}

bool Converter::fail_write(int error) {
  write_error_ = error;
  stop_ = RunEnd::write_failed;
  return false;
}

}  // namespace eolmend
