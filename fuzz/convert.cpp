// The conversion engine against a plain byte-at-a-time model of its rules,
// with the whole input in memory and no blocks, tight loop or output buffer.
//
// Input: byte 0 the option bits, byte 1 the verbosity and where a block
// boundary falls, byte 2 how many bytes a failing writer takes; the rest is
// the file.
//
// Properties: never a crash; the engine's bytes, outcome, line count and
// reports equal the model's; the same bytes whatever block boundary falls
// where; the same bytes with diagnostic lines on (which keeps line ends out
// of the tight loop); a writer that fails is a write failure exactly when
// the result is longer than it takes; with only plain options the file stops
// at the first binary byte, as its message says.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/streams/format.hpp"
#include "eolmend/engine.hpp"
#include "eolmend/messages.hpp"
#include "fuzz/support.hpp"

namespace {

using eolmend::ConvertOptions;
using eolmend::RunEnd;
using fuzz::check;

struct Result {
  RunEnd outcome = RunEnd::completed;
  std::string bytes;
  std::int64_t line_count = 0;
  std::string out;  // report stream, as text mode writes it
  std::string err;
};

// ---- The model -------------------------------------------------------------

std::string text_mode(std::string text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

std::string_view seven_bit_text(std::uint8_t b) {
  switch (b) {
    case 0x85:
      return "...";
    case 0x8C:
    case 0x91:
      return "`";
    case 0x92:
    case 0xB9:
      return "'";
    case 0x93:
    case 0x94:
    case 0xB2:
    case 0xB3:
      return "\"";
    case 0x95:
      return "o";
    case 0x96:
      return "-";
    case 0x97:
      return "--";
    default:
      return {};
  }
}

bool is_text_control(std::uint8_t b) {
  return b == 0x04 || b == 0x07 || b == 0x08 || b == 0x09 || b == 0x0C;
}

class Model {
 public:
  // OFFSET is the count of bytes before IN that left the state as at the
  // start of a file; it only moves the positions in messages.
  Model(const ConvertOptions& o, std::string_view in, std::string_view name, std::int64_t offset)
      : o_(o), in_(in), name_(name), offset_(offset) {}

  Result run() {
    std::size_t i = 0;
    while (i < in_.size()) {
      const auto b = static_cast<std::uint8_t>(in_[i]);
      if (o_.equal_escapes && b == '=') {
        if (held_ > 0) write_held();
        nllast_ = false;
        apply_pending_cr();
        i += escape(i);
        continue;
      }
      if (!step(b, offset_ + static_cast<std::int64_t>(i) + 1)) {
        r_.outcome = RunEnd::binary_stop;
        break;
      }
      ++i;
    }
    r_.line_count = line_count_;
    r_.out = text_mode(out_);
    r_.err = text_mode(err_);
    return r_;
  }

 private:
  void emit(std::uint8_t b) {
    r_.bytes += static_cast<char>(b);
    last_ = b;
  }
  void apply_pending_cr() {
    if (pending_cr_) emit('\r');
    pending_cr_ = false;
  }
  void write_held() {
    for (; held_ > 0; --held_) emit(' ');
  }
  std::size_t put(std::uint8_t b, std::size_t consumed) {
    emit(b);
    return consumed;
  }
  int next(std::size_t at) const {
    return at < in_.size() ? static_cast<std::uint8_t>(in_[at]) : -1;
  }

  // The "=" at AT: writes what the escape stands for and gives the bytes
  // consumed, the "=" included.
  std::size_t escape(std::size_t at) {
    const int a = next(at + 1);
    const int b = next(at + 2);
    if (a == '9') {
      if (b == '1') return put('`', 3);
      if (b == '2') return put('\'', 3);
      if (b == '3' || b == '4') return put('"', 3);
      return put('=', 1);
    }
    if (a == '\n') return last_ == ' ' ? 1 : 2;
    if (a == '\r' && b == '\n') return last_ == ' ' ? 1 : 3;
    if (a == '3' && b == 'D') return put('=', 3);
    if (a == 'B' && b == '4') return put('\'', 3);
    return put('=', 1);
  }

  bool step(std::uint8_t b, std::int64_t position) {
    if (held_ > 0 && b != ' ' && b != '\r' && b != '\n') write_held();
    if (!seven_bit_text(b).empty()) {
      apply_pending_cr();
      nllast_ = false;
      if (o_.seven_bit) {
        for (char c : seven_bit_text(b)) emit(static_cast<std::uint8_t>(c));
      } else {
        emit(b);
      }
    } else if (b >= 0x7F) {
      apply_pending_cr();
      nllast_ = false;
      emit(b);
      if (o_.seven_bit && !warned_[b]) {
        warned_[b] = true;
        out_ += common::format(eolmend::k_msg_eight_bit, {b, b, line_count_ + 1});
      }
    } else if (b >= 0x20) {
      apply_pending_cr();
      if (o_.strip && nllast_ && b == ' ') {
        ++held_;
      } else {
        nllast_ = false;
        emit(b);
      }
    } else if (is_text_control(b)) {
      apply_pending_cr();
      nllast_ = false;
      emit(b);
    } else if (b == '\r') {
      if (o_.debug)
        out_ += common::format(eolmend::k_dbg_cr, {line_count_, nllast_ ? 1 : 0, o_.strip ? 1 : 0});
      if (nllast_ && o_.strip) {
        held_ = 0;
      } else {
        pending_cr_ = true;
      }
    } else if (b == '\n') {
      if (nllast_ && o_.strip) {
        held_ = 0;
        if (o_.debug) out_ += common::format(eolmend::k_dbg_strip, {});
      } else {
        pending_cr_ = false;
        ++line_count_;
        if (o_.add_cr) emit('\r');
        emit('\n');
        nllast_ = true;
      }
    } else if (b == 0x1A && o_.seven_bit) {
      nllast_ = false;
    } else {
      if (b == 0x1A) nllast_ = false;
      return binary(b, position);
    }
    return true;
  }

  bool binary(std::uint8_t b, std::int64_t position) {
    const std::int64_t line = line_count_ + 1;
    if (o_.no_skip) {
      if (o_.verbosity >= 1)
        out_ += common::format(eolmend::k_msg_binary_kept, {name_, line, position, b});
      apply_pending_cr();
      emit(b);
      return true;
    }
    if (o_.verbosity == 0) {
      if (o_.warn_binary) err_ += common::format(eolmend::k_msg_binary_quiet, {name_});
    } else if (o_.verbosity == 1) {
      out_ += common::format(eolmend::k_msg_binary_short, {name_, line, position, b});
    } else {
      out_ += common::format(eolmend::k_msg_binary_long, {name_, line, position, b});
    }
    return false;
  }

  const ConvertOptions o_;
  std::string_view in_;
  std::string_view name_;
  std::int64_t offset_;
  Result r_;
  bool pending_cr_ = false;
  bool nllast_ = false;
  std::int64_t held_ = 0;
  std::int64_t line_count_ = 0;
  std::uint8_t last_ = 0;
  bool warned_[256] = {};
  std::string out_;
  std::string err_;
};

// ---- The engine through its reader and writer -------------------------------

fuzz::CapturedStream& report_out() {
  static fuzz::CapturedStream stream;
  return stream;
}
fuzz::CapturedStream& report_err() {
  static fuzz::CapturedStream stream;
  return stream;
}

constexpr std::string_view k_name = "in.txt";

Result convert(const ConvertOptions& options, std::string_view in, std::size_t limit = SIZE_MAX) {
  report_out().clear();
  report_err().clear();
  eolmend::Converter converter(options, {report_out().stream(), report_err().stream()});
  // The input in full blocks, as a file gives it.
  fakes::MemorySource reader(std::string(in), eolmend::k_block_size);
  fakes::MemorySink writer = fakes::MemorySink::failing_past(limit);
  const eolmend::RunResult run = converter.run(reader, writer, k_name);
  check(run.outcome != RunEnd::read_failed, "a reader that never fails gives no read failure");
  check((run.outcome == RunEnd::write_failed) == (run.error != 0),
        "an error number comes only with a write failure");
  return {run.outcome, std::move(writer.data), run.line_count, report_out().text(),
          report_err().text()};
}

// Starts at the first difference, taking the shared bytes from the input.
class PrefixSink final : public eolmend::DeferredSink {
 public:
  explicit PrefixSink(std::string_view input) : input_(input) {}
  int start(std::int64_t shared) override {
    check(started < 0, "a deferred sink starts once");
    started = shared;
    data.assign(input_.substr(0, static_cast<std::size_t>(shared)));
    return 0;
  }
  int write_all(std::span<const std::uint8_t> bytes) override {
    check(started >= 0, "no write before the start");
    data.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return 0;
  }
  std::int64_t started = -1;
  std::string data;

 private:
  std::string_view input_;
};

// The run into a deferred sink against the plain run PLAIN of the same input.
void expect_deferred(const ConvertOptions& options, std::string_view in, const Result& plain) {
  report_out().clear();
  report_err().clear();
  eolmend::Converter converter(options, {report_out().stream(), report_err().stream()});
  fakes::MemorySource reader(std::string(in), eolmend::k_io_block);
  PrefixSink sink(in);
  const eolmend::RunResult run = converter.run(reader, sink, k_name);
  check(run.outcome == plain.outcome && run.line_count == plain.line_count,
        "a deferred sink changes no outcome");
  check(report_out().text() == plain.out && report_err().text() == plain.err,
        "a deferred sink changes no report");
  if (plain.outcome != RunEnd::completed) return;
  if (plain.bytes == in) {
    check(sink.started < 0, "a file left as it is starts no sink");
    return;
  }
  const auto differs = std::mismatch(plain.bytes.begin(), plain.bytes.end(), in.begin(), in.end());
  check(sink.started == differs.first - plain.bytes.begin(),
        "the sink starts at the first difference");
  check(sink.data == plain.bytes, "a deferred sink ends with the same bytes");
}

// Checks the engine's run on PAD and IN against the model's run on IN, PAD
// being plain bytes that leave the state as at the start of a file. Gives
// the engine's result with PAD taken off.
Result expect_model(const ConvertOptions& options, std::string_view in, std::string_view pad = {}) {
  Result want = Model(options, in, k_name, static_cast<std::int64_t>(pad.size())).run();
  want.bytes.insert(0, pad);
  Result got = convert(options, std::string(pad) + std::string(in));
  check(got.outcome == want.outcome, "engine and model end the same way");
  if (got.outcome == RunEnd::completed) {
    check(got.bytes == want.bytes, "engine and model write the same bytes");
  } else {
    // A binary stop abandons the output buffer; what was written is a start.
    check(want.bytes.starts_with(got.bytes), "a stopped run wrote the start of the model's bytes");
  }
  check(got.line_count == want.line_count, "engine and model count the same lines");
  check(got.out == want.out, "engine and model print the same reports");
  check(got.err == want.err, "engine and model print the same error messages");
  if (got.outcome == RunEnd::completed) got.bytes.erase(0, pad.size());
  return got;
}

// With no strip, no escapes and no no_skip, the first binary byte (Ctrl-Z
// among them unless 7-bit) stops the file; its line is one more than the NL
// bytes before it.
void expect_plain_stop(ConvertOptions options, std::string_view in) {
  options.strip = false;
  options.equal_escapes = false;
  options.no_skip = false;
  options.verbosity = 2;
  const auto binary = [&](unsigned char b) {
    const bool text = b >= 0x20 || b == '\r' || b == '\n' || is_text_control(b) ||
                      (b == 0x1A && options.seven_bit);
    return !text;
  };
  const auto stop = std::find_if(in.begin(), in.end(), binary);
  const Result got = convert(options, in);
  if (stop == in.end()) {
    check(got.outcome == RunEnd::completed, "a file without binary bytes completes");
    return;
  }
  check(got.outcome == RunEnd::binary_stop, "a binary byte stops the file");
  const auto position = static_cast<std::int64_t>(stop - in.begin()) + 1;
  const auto line = static_cast<std::int64_t>(std::count(in.begin(), stop, '\n')) + 1;
  const std::string message = common::format(
      eolmend::k_msg_binary_long, {k_name, line, position, static_cast<std::uint8_t>(*stop)});
  check(got.out.ends_with(text_mode(message)), "the stop message names the first binary byte");
  check(got.line_count == line - 1, "the stop comes after the NL bytes before it");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  ConvertOptions options;
  options.add_cr = (data[0] & 0x01) == 0;
  options.strip = (data[0] & 0x02) != 0;
  options.no_skip = (data[0] & 0x04) != 0;
  options.debug = (data[0] & 0x08) != 0;
  options.warn_binary = (data[0] & 0x10) == 0;
  options.seven_bit = (data[0] & 0x20) != 0;
  options.equal_escapes = (data[0] & 0x40) != 0;
  options.verbosity = (data[1] & 0x03) % 3;
  const std::size_t boundary = data[1] >> 2;
  const std::size_t limit = std::size_t{data[2]} * 64;
  const std::string_view in(reinterpret_cast<const char*>(data + 3), size - 3);

  const Result plain = expect_model(options, in);

  // The tight loop leaves line ends to the byte step while diagnostic lines
  // are on; the bytes must not depend on it.
  ConvertOptions other = options;
  other.debug = !options.debug;
  const Result stepped = convert(other, in);
  check(stepped.outcome == plain.outcome && stepped.line_count == plain.line_count,
        "diagnostic lines change no outcome");
  if (plain.outcome == RunEnd::completed)
    check(stepped.bytes == plain.bytes, "diagnostic lines change no byte");

  // Put a block boundary at a chosen place in the file, behind a start that
  // leaves the state as at the start of a file.
  const std::size_t cut = in.size() * boundary / 64;
  const std::string pad(eolmend::k_block_size - cut % eolmend::k_block_size, 'x');
  const Result shifted = expect_model(options, in, pad);
  check(shifted.outcome == plain.outcome && shifted.line_count == plain.line_count,
        "a block boundary elsewhere changes no outcome");
  if (plain.outcome == RunEnd::completed)
    check(shifted.bytes == plain.bytes, "a block boundary elsewhere changes no byte");

  // A writer that takes only LIMIT bytes.
  const Result limited = convert(options, in, limit);
  if (plain.outcome == RunEnd::completed) {
    const bool too_long = plain.bytes.size() > limit;
    check((limited.outcome == RunEnd::write_failed) == too_long,
          "a full writer fails the run exactly when too little fits");
    check(plain.bytes.starts_with(limited.bytes), "a full writer holds the start of the result");
  }

  expect_deferred(options, in, plain);
  {
    // The same behind the start that shifted the block boundary: the
    // difference then lies past the first block.
    std::string padded = pad;
    padded += in;
    expect_deferred(options, padded, convert(options, padded));
  }

  expect_plain_stop(options, in);
  return 0;
}
