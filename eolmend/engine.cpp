#include "eolmend/engine.hpp"

#include <algorithm>
#include <cstring>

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
  k_binary,        // the other control bytes: no text file holds them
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

}  // namespace

Converter::Converter(const ConvertOptions& options, Reports reports)
    : options_(options), reports_(reports), class_(k_base_classes) {
  if (options_.equal_escapes) class_['='] = k_escape_start;
  // Bytes that, with no CR pending, no spaces held and no escape open, are
  // written as they are and only clear nllast: runs of them are copied whole.
  for (std::size_t b = 0; b < plain_.size(); ++b) {
    const std::uint8_t c = class_[b];
    plain_[b] = c == k_printable || c == k_text_control ||
                (!options_.seven_bit && (c == k_typographic || c == k_other_8bit));
  }
}

void Converter::reset() {
  state_ = FileState{};
  output_len_ = 0;
  write_error_ = 0;
  stop_ = Outcome::completed;
}

RunResult Converter::run(common::ByteSource& source, common::ByteSink& sink,
                         std::string_view name) {
  reset();
  sink_ = &sink;
  name_ = name;
  for (;;) {
    const common::Chunk chunk = source.next();
    if (chunk.error != 0) return {Outcome::read_failed, state_.line_count, chunk.error};
    if (chunk.bytes.empty()) break;
    if (!convert_block(chunk.bytes)) return {stop_, state_.line_count, write_error_};
    state_.block_offset += static_cast<std::int64_t>(chunk.bytes.size());
    source.consume(chunk.bytes.size());
  }
  // A pending CR and held spaces are dropped with the end of the input.
  end_escape();
  if (output_len_ > 0 && !flush_output()) return {stop_, state_.line_count, write_error_};
  return {Outcome::completed, state_.line_count, 0};
}

bool Converter::convert_block(std::span<const std::uint8_t> block) {
  const std::uint8_t* const data = block.data();
  const std::size_t size = block.size();
  std::size_t i = 0;
  while (i < size) {
    if (output_.size() - output_len_ < k_step_room && !flush_output()) return false;
    if (!state_.pending_cr && state_.held_spaces == 0 && state_.escape == Escape::none &&
        !(options_.strip && state_.nllast)) {
      const std::size_t done = fast_run(data + i, size - i);
      if (done > 0) {
        i += done;
        continue;
      }
    }
    if (!step(data[i], state_.block_offset + static_cast<std::int64_t>(i) + 1)) return false;
    ++i;
  }
  return output_len_ == 0 || flush_output();
}

// The common case in one tight loop: plain bytes, and line ends (NL or CR
// NL) where no blank line can be dropped and no diagnostic line is due.
// Stops at the first byte that needs the full step, or when the output
// buffer is nearly full. Gives the count of input bytes handled.
std::size_t Converter::fast_run(const std::uint8_t* data, std::size_t size) {
  const bool line_ends = !options_.strip && !options_.debug;
  const bool add_cr = options_.add_cr;
  const bool* const plain = plain_.data();
  const std::uint8_t* in = data;
  const std::uint8_t* const in_end = data + size;
  std::uint8_t* out = output_.data() + output_len_;
  // Room for a line end is always left.
  std::uint8_t* const out_end = output_.data() + output_.size() - 2;
  std::int64_t lines = 0;
  while (in < in_end && out < out_end) {
    if (plain[*in]) {
      // Scan a run of plain bytes first, then copy it whole.
      const std::uint8_t* const limit =
          in + std::min(static_cast<std::size_t>(in_end - in), static_cast<std::size_t>(out_end - out));
      const std::uint8_t* run = in + 1;
      while (run < limit && plain[*run]) ++run;
      const auto length = static_cast<std::size_t>(run - in);
      if (length < 16) {
        while (in < run) *out++ = *in++;
      } else {
        std::memcpy(out, in, length);
        out += length;
        in = run;
      }
      continue;
    }
    if (!line_ends) break;
    if (*in == k_nl_byte) {
      ++in;
    } else if (*in == k_cr_byte && in + 1 < in_end && in[1] == k_nl_byte) {
      in += 2;
    } else {
      break;
    }
    if (add_cr) *out++ = k_cr_byte;
    *out++ = k_nl_byte;
    ++lines;
  }
  const auto done = static_cast<std::size_t>(in - data);
  if (done > 0) {
    // Every byte handled here wrote something; only a line end reads NL.
    state_.last_written = out[-1];
    state_.nllast = in[-1] == k_nl_byte;
    state_.line_count += lines;
    output_len_ = static_cast<std::size_t>(out - output_.data());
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
        reports_.out.print(k_dbg_cr, {state_.line_count, state_.nllast ? 1 : 0, options_.strip ? 1 : 0});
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
        step(k_cr_byte, 0);
        return step(byte, position);
      }
      emit('=');
      step(k_cr_byte, 0);
      return step(byte, position);
    case Escape::none:
      break;
  }
  return step(byte, position);
}

// At the end of the input an open escape matches nothing: its "=" is copied
// and the bytes read after it are handled as usual.
void Converter::end_escape() {
  const Escape escape = state_.escape;
  state_.escape = Escape::none;
  if (escape == Escape::none) return;
  emit('=');
  switch (escape) {
    case Escape::after_eq_9:
      step('9', 0);
      break;
    case Escape::after_eq_3:
      step('3', 0);
      break;
    case Escape::after_eq_b:
      step('B', 0);
      break;
    case Escape::after_eq_cr:
      step(k_cr_byte, 0);
      break;
    case Escape::after_eq:
    case Escape::none:
      break;
  }
}

bool Converter::binary_byte(std::uint8_t byte, std::int64_t position) {
  const std::int64_t line = state_.line_count + 1;
  if (options_.no_skip) {
    if (options_.verbosity >= 1) {
      reports_.out.print(k_msg_binary_kept, {name_, line, position, byte});
    }
    apply_pending_cr();
    emit(byte);
    return true;
  }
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
  stop_ = Outcome::binary_stop;
  return false;
}

void Converter::warn_eight_bit(std::uint8_t byte) {
  if (state_.warned[byte]) return;
  state_.warned[byte] = true;
  reports_.out.print(k_msg_eight_bit, {byte, byte, state_.line_count + 1});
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
    if (output_.size() - output_len_ < k_step_room && !flush_output()) return false;
    const auto piece = static_cast<std::size_t>(
        std::min<std::int64_t>(state_.held_spaces, static_cast<std::int64_t>(output_.size() - output_len_)));
    std::memset(output_.data() + output_len_, k_space, piece);
    output_len_ += piece;
    state_.held_spaces -= static_cast<std::int64_t>(piece);
    state_.last_written = k_space;
  }
  return output_.size() - output_len_ >= k_step_room || flush_output();
}

bool Converter::flush_output() {
  const int error = sink_->write_all({output_.data(), output_len_});
  output_len_ = 0;
  if (error == 0) return true;
  write_error_ = error;
  stop_ = Outcome::write_failed;
  return false;
}

}  // namespace eolmend
