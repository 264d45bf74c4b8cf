// What a reading and a writing stream share: the modes, the sizes, the
// state of a handle and the pool of named streams' buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "common/platform/fd.hpp"

namespace common {

enum class Translation { text, binary };
// Unbuffered streams hand every write operation to the platform at once.
enum class Buffering { full, unbuffered };
// How a named stream is opened for reading: text or binary.
enum class OpenMode { read_text, read_binary };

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

// A value that a move takes along, leaving EMPTY behind: the default moves
// of a stream hand its handle and buffer over and leave a closed stream.
template <typename T, T Empty>
class Taken {
 public:
  Taken() = default;
  Taken(T value) : value_(value) {}  // NOLINT: a plain value stands for it
  Taken(const Taken&) = delete;
  Taken& operator=(const Taken&) = delete;
  Taken(Taken&& other) noexcept : value_(std::exchange(other.value_, Empty)) {}
  Taken& operator=(Taken&& other) noexcept {
    value_ = std::exchange(other.value_, Empty);
    return *this;
  }
  operator T() const { return value_; }  // NOLINT: reads as the value

 private:
  T value_ = Empty;
};

// What every stream has: its handle (owned, or borrowed and never closed by
// the stream), its translation, and how it failed.
struct StreamState {
  Taken<int, -1> fd;
  Fd owned;  // the same handle, when the stream owns it
  Translation translation = Translation::binary;
  bool error = false;
  int error_code = 0;

  bool is_open() const { return fd >= 0; }
  // Gives 0, or the error number of a failed close; the handle is gone.
  int close_handle() {
    fd = -1;
    return owned.close();
  }
};

// A buffer of k_named_buffer_size bytes from a fixed pool: the programs open
// at most two files at a time, so a few slots leave room and nothing is
// allocated per file. Returned when it goes.
class PooledBuffer {
 public:
  PooledBuffer() = default;
  // A free slot's buffer, or none (empty()).
  static PooledBuffer acquire();
  PooledBuffer(PooledBuffer&&) noexcept = default;
  PooledBuffer& operator=(PooledBuffer&& other) noexcept {
    release();
    slot_ = std::move(other.slot_);
    return *this;
  }
  ~PooledBuffer() { release(); }

  bool empty() const { return slot_ < 0; }
  std::uint8_t* data() const;
  int slot() const { return slot_; }

 private:
  void release();
  Taken<int, -1> slot_;
};

// Opens NAME with FLAGS for a named stream, with a pooled buffer: the
// handle, or -1 with the platform's error number in ERROR (EMFILE when the
// pool is used up).
int open_named(const char* name, int flags, PooledBuffer& buffer, int& error);

}  // namespace common
