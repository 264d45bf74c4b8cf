// A stream that writes: bytes and texts in text or binary mode, buffered or
// not, through a blocked sink, so that its bigger transfers look like the
// 512-byte buffer of a standard stream where others share the handle.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "common/streams/blocked_sink.hpp"
#include "common/streams/format.hpp"
#include "common/streams/io.hpp"
#include "common/streams/stream_state.hpp"

namespace common {

// The sink, the outlet and the plain handle under a writer, which point to
// one another and so stay where they are however the writer moves.
struct WriterChannel;
struct ReleaseChannel {
  void operator()(WriterChannel* channel) const;
};

class StreamWriter final : public ByteSink, public Report {
 public:
  StreamWriter() = default;
  StreamWriter(StreamWriter&&) noexcept = default;
  // Moving onto an open writer closes its handle without writing it out.
  StreamWriter& operator=(StreamWriter&&) noexcept = default;
  // Writes out what is buffered and closes the handle unless it is borrowed.
  ~StreamWriter();

  // Opens NAME for binary writing, created when missing, emptied when
  // present. Gives nothing on failure, with the platform's error number in
  // ERROR; writes no message.
  static std::optional<StreamWriter> open(const char* name, int& error);
  // Writes to a handle the stream does not own (closing it never closes
  // FD) through BUFFER. A full buffer writes whole BLOCKs first where
  // another stream settles it (hands_first), the whole buffer when BLOCK is
  // 0.
  static StreamWriter borrow(int fd, Translation translation, Buffering buffering,
                             std::span<std::uint8_t> buffer, std::size_t block = 0);

  void put(std::uint8_t byte) {
    if (!is_open()) return;
    if (state_.translation == Translation::text && byte == '\n') put_raw('\r');
    put_raw(byte);
    if (buffering_ == Buffering::unbuffered && batch_depth_ == 0) flush();
  }
  // Writes BYTES with the stream's translation, as one write operation.
  void write(std::span<const std::uint8_t> bytes);
  void write(std::string_view text);
  // Writes BYTES as they are, as one write operation, whatever the mode:
  // for a text stream the caller has already spelt each NL as CR NL.
  void write_untranslated(std::span<const std::uint8_t> bytes);
  // Writes FORMAT with its directives replaced by ARGS (see format.hpp), as
  // one write operation.
  void print(std::string_view format, std::initializer_list<Arg> args = {}) override;

  // The byte seam: write() with the stream's error number.
  int write_all(std::span<const std::uint8_t> bytes) override;

  // Hands the buffered bytes to the platform. False after any write error.
  bool flush();
  // Waits until the bytes handed on so far are written, without those still
  // buffered. False after any write error.
  bool written();
  // From here on a thread of its own writes the full buffers, beside the
  // caller's work; the bytes and where a failed write stops them stay as
  // they are. False where none could be started (an unbuffered stream, one
  // with bytes buffered, or no thread to be had).
  bool start_writer_thread();
  // Goes on through BUFFER, larger than the one it has, while nothing is
  // buffered and no writer thread runs: a write then takes up to its size,
  // still ending on a whole block, and where another stream settles this one
  // it hands over the same whole blocks as before. False where it cannot.
  bool widen(std::span<std::uint8_t> buffer);
  // Writes out the buffer and closes the handle: 0, or -1 when a write or
  // the close failed (error_code() tells why).
  int close();
  // Before this stream writes, STREAM hands over the whole blocks that its
  // block buffer would have written by then.
  void hands_first(StreamWriter& stream) { hands_first_ = &stream; }

  bool is_open() const { return state_.is_open(); }
  bool error() const { return state_.error; }
  int error_code() const { return state_.error_code; }
  int fd() const { return state_.fd; }
  Translation translation() const { return state_.translation; }

  // Groups several writes into one write operation on an unbuffered stream.
  class Batch {
   public:
    explicit Batch(StreamWriter& stream) : stream_(stream) { ++stream_.batch_depth_; }
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;
    ~Batch();

   private:
    StreamWriter& stream_;
  };

 private:
  BlockedSink& sink() const;
  void put_raw(std::uint8_t byte) {
    BlockedSink& out = sink();
    if (out.full()) transfer();
    out.push(byte);
  }
  void transfer();
  void write_raw(const std::uint8_t* data, std::size_t size);
  bool note(bool written);

  StreamState state_;
  std::unique_ptr<WriterChannel, ReleaseChannel> channel_;
  Buffering buffering_ = Buffering::full;
  int batch_depth_ = 0;
  StreamWriter* hands_first_ = nullptr;
};

// The byte seam over a writer's untranslated writes, for bytes whose line
// ends are already spelt the way the writer would spell them.
class UntranslatedSink final : public ByteSink {
 public:
  explicit UntranslatedSink(StreamWriter& stream) : stream_(stream) {}
  int write_all(std::span<const std::uint8_t> bytes) override;

 private:
  StreamWriter& stream_;
};

}  // namespace common
