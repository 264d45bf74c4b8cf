// The stream layer shared by all four programs: buffered byte streams in
// text or binary mode over plain POSIX handles, the three standard streams,
// the position query and program end.
//
// Text mode is this system's own convention on every platform: a NL written
// reaches the handle as CR NL; on reading every CR is dropped and the input
// ends at the first 0x1A. Binary mode passes bytes unchanged.
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string_view>

#include "common/format.hpp"
#include "common/io.hpp"

namespace common {

enum class Translation { text, binary };
enum class Direction { read, write };
// Unbuffered streams hand every write operation to the platform at once.
enum class Buffering { full, unbuffered };
// How a named stream is opened: text reading, binary reading, or binary
// writing into a file created or emptied.
enum class OpenMode { read_text, read_binary, write_binary };

inline constexpr int k_end_of_input = -1;
inline constexpr std::uint8_t k_ctrl_z = 0x1A;
// The standard streams behave as 512-byte buffers: whoever else reads the
// same handles sees what such a buffer would have handed over (see
// std_out() and std_in()), while the platform may move bigger transfers.
inline constexpr std::size_t k_standard_buffer_size = 512;
inline constexpr std::size_t k_named_buffer_size = 64 * 1024;

// Result of the position query: code 0 and the offset, or code -1 and -1.
struct Position {
  int code;
  std::int64_t value;
};

// A stream is also the byte seam's source, sink and report (io.hpp).
class Stream final : public ByteSource, public ByteSink, public Report {
 public:
  Stream() = default;
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
  Stream(Stream&& other) noexcept;
  Stream& operator=(Stream&& other) noexcept;
  // Writes out what is buffered and closes the handle unless it is borrowed.
  ~Stream();

  // Opens NAME in MODE. Gives nothing on failure, with the platform's error
  // number in ERROR; writes no message.
  static std::optional<Stream> open(const char* name, OpenMode mode, int& error);
  // Wraps a handle the stream does not own (closing it never closes FD).
  static Stream borrow(int fd, Direction direction, Translation translation, Buffering buffering,
                       std::span<std::uint8_t> buffer);

  // Next byte 0..255, or k_end_of_input at the end (eof() then true) or
  // after a read error (error() then true).
  int get() {
    if (pos_ < len_) return buf_[pos_++];
    return underflow();
  }

  // Bytes buffered and not yet delivered, refilling once when there are
  // none; empty at the end of the input or after a read error. consume()
  // marks the first N of them delivered.
  std::span<const std::uint8_t> peek();
  void consume(std::size_t n) override { pos_ += n; }

  void put(std::uint8_t byte) {
    if (translation_ == Translation::text && byte == '\n') put_raw('\r');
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

  // The byte seam: next() is peek() with the reason for an empty chunk,
  // write_all() is write() with the stream's error number.
  Chunk next() override {
    const std::span<const std::uint8_t> bytes = peek();
    if (!bytes.empty() || eof_) return {bytes, 0};
    return {{}, error_code_ != 0 ? error_code_ : EIO};
  }
  int write_all(std::span<const std::uint8_t> bytes) override {
    write(bytes);
    return !error_ ? 0 : error_code_ != 0 ? error_code_ : EIO;
  }

  // Hands the buffered bytes to the platform. False after any write error.
  bool flush();
  // Writes out the buffer and closes the handle: 0, or -1 when a write or
  // the close failed (error_code() tells why).
  int close();

  Position position() const;

  bool is_open() const { return fd_ >= 0; }
  bool eof() const { return eof_; }
  bool error() const { return error_; }
  int error_code() const { return error_code_; }
  int fd() const { return fd_; }
  Translation translation() const { return translation_; }

  // Groups several writes into one write operation on an unbuffered stream.
  class Batch {
   public:
    explicit Batch(Stream& stream) : stream_(stream) { ++stream_.batch_depth_; }
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;
    ~Batch();

   private:
    Stream& stream_;
  };

 private:
  friend Stream& std_in();
  friend Stream& std_out();
  friend Stream& std_err();
  friend int program_end(int status);

  void put_raw(std::uint8_t byte) {
    if (len_ == buf_.size()) flush();
    buf_[len_++] = byte;
  }
  int underflow();
  bool fill();
  ssize_t read_chunk(std::uint8_t*& chunk);
  void give_back();
  std::size_t find_in_ahead(std::uint8_t byte, std::size_t from) const;
  void hand_whole_blocks();
  void write_raw(const std::uint8_t* data, std::size_t size);
  void release();

  int fd_ = -1;
  bool borrowed_ = false;
  Direction direction_ = Direction::read;
  Translation translation_ = Translation::binary;
  Buffering buffering_ = Buffering::full;
  std::span<std::uint8_t> buf_;
  int pool_slot_ = -1;
  std::size_t pos_ = 0;  // next byte to deliver (reading)
  std::size_t len_ = 0;  // bytes in the buffer
  int batch_depth_ = 0;
  bool eof_ = false;
  bool error_ = false;
  bool ctrl_z_seen_ = false;
  int error_code_ = 0;
  // Reading ahead: buf_ holds one platform transfer, [ahead_next_,
  // ahead_len_) of it not yet taken as a 512-byte chunk.
  bool reads_ahead_ = false;
  std::size_t ahead_next_ = 0;
  std::size_t ahead_len_ = 0;
  // Text mode: where in it the next CR and the first 0x1A stand (or
  // ahead_len_), so that chunks before them skip the translation.
  std::size_t ahead_cr_ = 0;
  std::size_t ahead_ctrl_z_ = 0;
  // A stream whose whole 512-byte blocks go out before this one writes.
  Stream* hands_first_ = nullptr;
};

// The standard streams, set up at first use: standard input text mode with
// a 512-byte buffer; standard output text mode, unbuffered on a terminal and
// otherwise with a 512-byte buffer; standard error text mode, unbuffered.
// A regular file or block device on standard input is read 64 KiB at a time
// and served in 512-byte chunks, and what was read beyond the last chunk is
// given back (0x1A, program end). A pipe or socket on standard output
// collects 64 KiB, but before standard error writes, it hands over the whole
// 512-byte blocks that a 512-byte buffer would have written by then.
Stream& std_in();
Stream& std_out();
Stream& std_err();

// Program end: gives back what standard input read ahead, writes out every
// standard stream and gives STATUS back, so that main can
// `return program_end(run(...));`.
int program_end(int status);

}  // namespace common
