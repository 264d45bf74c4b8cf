// The conversion engine: one pass over the bytes of one file, a block at a
// time, from a byte source into a byte sink. It knows nothing of names on
// disk or of the command line; its reports go to the two reports it is given.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "common/kernels/scan.hpp"
#include "common/platform/conventions.hpp"
#include "common/streams/blocked_sink.hpp"
#include "common/streams/io.hpp"
#include "common/streams/outlet.hpp"

namespace eolmend {

// The engine converts its input a block at a time, as if through an output
// buffer of the same size: where a source or sink fails, and so which
// messages come before the failure, is fixed by this size. A chunk of the
// source ends a block too. The engine writes in larger pieces (k_io_block),
// and a source may hand out that much at a time, without changing any of it.
inline constexpr std::size_t k_block_size = 16384;
inline constexpr std::size_t k_io_block = 4 * k_block_size;
// Those writes start on page boundaries of the file: what is handed past
// one waits, under a page of it, for the next write.
inline constexpr std::size_t k_page = 4096;

// The line ends a run writes when neither -add nor -rm is given: those of
// the system it is built for, NL alone on a Unix-like one, CR NL elsewhere.
inline constexpr bool k_add_cr_by_default = common::sys::k_text_lines_end_in_cr_nl;

// The option values the conversion reads.
struct ConvertOptions {
  bool add_cr = k_add_cr_by_default;  // line ends CR NL, else NL alone
  bool strip = false;                 // drop blank lines
  bool no_skip = false;               // copy binary bytes instead of abandoning the file
  bool debug = false;                 // diagnostic lines on the report stream
  bool warn_binary = true;            // at verbosity 0, say so when a file is skipped as binary
  int verbosity = 0;                  // 0, 1 or 2
  bool seven_bit = false;             // typographic bytes to 7-bit text, drop Ctrl-Z, warn on 8-bit
  bool equal_escapes = false;         // undo a few quoted-printable escapes
};

enum class RunEnd {
  completed,     // every byte converted and written
  binary_stop,   // a binary byte abandoned the file; its message is printed
  read_failed,   // the input could not be read to its end
  write_failed,  // the sink refused bytes
};

struct RunResult {
  RunEnd outcome;
  std::int64_t line_count;  // NL bytes written
  int error;                // error number of a failed read or write, else 0
};

// Where the engine prints: per-file reports, warnings and diagnostic lines
// go to `out`, the quiet binary-skip message to `err`.
struct Reports {
  common::Report& out;
  common::Report& err;
};

// A sink that opens only where the output first departs from the input.
// start(N) comes once, before the first write, with the count of leading
// bytes the output shares with the input: the sink takes those from the
// input itself, and the writes that follow carry the output on from there.
// A sink never started had nothing to take: the output is the input.
class DeferredSink : public common::ByteSink {
 public:
  virtual int start(std::int64_t shared) = 0;

 protected:
  ~DeferredSink() = default;
};

class Converter : private common::BlockedSink::Prefix {
 public:
  Converter(const ConvertOptions& options, Reports reports);
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  // Converts the whole input of SOURCE into SINK, a chunk at a time. NAME is
  // shown in the messages. Everything converted has reached SINK when it
  // returns completed; after any other outcome the written bytes are
  // incomplete. A large input is written on a thread of its own, beside the
  // conversion, with the same bytes and the same outcome.
  RunResult run(common::ByteSource& source, common::ByteSink& sink, std::string_view name);

  // The same into a sink that starts at the first byte that differs from
  // the input; the input is still read once, and nothing is written for a
  // file the conversion leaves as it is. Messages, line counts and the
  // places where a failed write shows are those of the run above.
  RunResult run(common::ByteSource& source, DeferredSink& sink, std::string_view name);

 private:
  enum class Escape : std::uint8_t {
    none,
    after_eq,
    after_eq_9,
    after_eq_3,
    after_eq_b,
    after_eq_cr
  };

  void reset(DeferredSink* deferred);
  RunResult run_into(common::ByteSource& source, common::ByteSink& sink, std::string_view name);
  RunResult run_through(common::ByteSource& source, common::Outlet& outlet, std::string_view name);
  int leave_out(std::uint64_t at, std::size_t size, std::size_t& skip) override;
  std::int64_t out_at() const { return static_cast<std::int64_t>(out_->shipped()); }
  bool checking() const { return deferred_ != nullptr && !started_; }
  std::size_t same_run(const std::uint8_t* data, std::size_t from, std::size_t size);
  std::size_t same_prefix(const std::uint8_t* data, std::size_t from, std::size_t size);
  std::size_t paired_line_ends(const std::uint8_t* data, std::size_t n);
  bool at_same_place(std::size_t from);
  void verify();
  void keep_tail(std::span<const std::uint8_t> chunk);
  bool start_sink();
  bool fail_write(int error);
  bool convert_chunk(std::span<const std::uint8_t> chunk);
  bool convert_block(const std::uint8_t* data, std::size_t size, std::size_t readable);
  std::size_t fast_run(const std::uint8_t* data, std::size_t from, std::size_t size,
                       std::size_t readable);
  bool step(std::uint8_t byte, std::int64_t position);
  bool resolve_escape(std::uint8_t byte, std::int64_t position);
  bool end_escape();
  bool binary_byte(std::uint8_t byte, std::int64_t position);
  bool warn_eight_bit(std::uint8_t byte);
  void apply_pending_cr();
  bool write_held_spaces();
  std::size_t room() const { return out_->room(); }
  bool hand_over() { return written(out_->hand_over()); }
  bool settle() { return written(out_->settle()); }
  bool written(bool ok) { return ok || fail_write(out_->error()); }

  void emit(std::uint8_t byte) {
    out_->push(byte);
    state_.last_written = byte;
  }

  // The output buffer: k_io_block bytes handed over and a block after them,
  // and slack where the tight loop copies whole vectors past a run's end.
  static constexpr std::size_t k_slack = 128;
  static constexpr std::size_t k_output_size = k_io_block + k_block_size + k_slack;

  const ConvertOptions options_;
  Reports reports_;
  std::array<std::uint8_t, 256> class_;  // ByteClass of each byte value
  std::array<bool, 256> plain_;          // copied as it is, when no state is in the way
  scan::ByteSet plain_set_;              // the same, for the scanning kernel
  scan::ByteSet same_set_;               // bytes an NL conversion without -sbl leaves in place
  scan::ByteSet same_crnl_set_;          // the same with CR, for CR NL line ends
  // The CR and the NL bytes of a run, 64 to a mask, for CR NL line ends.
  std::array<std::uint64_t, k_block_size / 64 + 1> cr_masks_{};
  std::array<std::uint64_t, k_block_size / 64 + 1> nl_masks_{};
  // The current block's stop bytes, 64 to a mask (bits past its end set),
  // and one more mask of stops only, so that a look for the next stop ends.
  std::array<std::uint64_t, k_block_size / 64 + 1> masks_{};
  // The output goes through a block-sized buffer, whose writes the engine
  // marks (hand_over) and settles before anything else shows: a message, a
  // stop or a failed read. The bytes leave in transfers of k_io_block.
  std::array<std::uint8_t, k_output_size> output_{};
  common::BlockedSink* out_ = nullptr;

  // Into a deferred sink: until it is started, the output is compared with
  // the input at the same place, and bytes known to be the input's own are
  // dropped instead of written. The input at hand is the current chunk and
  // the last k_carry bytes before it; output bytes that lag further behind
  // count as a difference.
  static constexpr std::size_t k_carry = 4096;
  DeferredSink* deferred_ = nullptr;
  bool started_ = false;
  bool differs_ = false;                       // the output departs from the input at same_
  std::int64_t same_ = 0;                      // output bytes known to equal the input's
  std::span<const std::uint8_t> chunk_;        // the input chunk being converted
  std::int64_t chunk_at_ = 0;                  // its place in the input
  std::array<std::uint8_t, k_carry> carry_{};  // the input bytes just before it
  std::size_t carry_len_ = 0;
  std::string_view name_;
  int write_error_ = 0;

  // Per-file state, reset when a file begins.
  struct FileState {
    bool pending_cr = false;         // a CR read, neither written nor dropped yet
    bool nllast = false;             // at the start of a line that has shown nothing yet
    std::int64_t held_spaces = 0;    // line-start spaces held back under strip
    std::int64_t line_count = 0;     // NL bytes written
    std::int64_t block_offset = 0;   // input bytes in the blocks before the current one
    std::array<bool, 256> warned{};  // 8-bit values already warned about
    Escape escape = Escape::none;    // how far an "=" escape has been read
    std::uint8_t last_written = 0;   // the last byte written; 0 (not a space) at first
  };
  FileState state_;
  RunEnd stop_ = RunEnd::completed;  // why convert_block gave up
};

}  // namespace eolmend
