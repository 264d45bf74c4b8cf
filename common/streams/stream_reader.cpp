/*
 * Serves bytes from a BlockedSource in chunks, translating text mode in place in the source's own
 * buffer. fill() runs only when the current chunk is used up: it takes the next one, cuts it at
 * the first 0x1A, drops its CRs and leaves the result in piece_, pos_ and len_. End of input and
 * errors stay set, and from then on fill() gives false without asking the source again. position()
 * works back from the handle's offset over what the source and the current chunk still hold.
 */
#include "common/streams/stream_reader.hpp"

#include "common/platform/system.hpp"

#include <algorithm>
#include <cstring>

namespace common {
namespace {

// Removes every CR from DATA[0, SIZE) and gives the new size.
std::size_t drop_cr(std::uint8_t* data, std::size_t size) {
  // For the six bytes a CR b CR NL c, the run b moves to index 1 and the run NL c to index 2,
  // which gives 4.
  auto* first = static_cast<std::uint8_t*>(std::memchr(data, '\r', size));
  if (first == nullptr) return size;
  // The runs between CRs move down whole.
  std::uint8_t* out = first;
  const std::uint8_t* in = first + 1;
  const std::uint8_t* const end = data + size;
  while (in < end) {
    const auto* cr =
        static_cast<const std::uint8_t*>(std::memchr(in, '\r', static_cast<std::size_t>(end - in)));
    const std::uint8_t* const run_end = cr != nullptr ? cr : end;
    const auto length = static_cast<std::size_t>(run_end - in);
    // The two ranges can overlap, since they lie only as far apart as the number of CRs dropped so
    // far; memcpy would not do.
    std::memmove(out, in, length);
    out += length;
    if (cr == nullptr) break;
    in = cr + 1;
  }
  return static_cast<std::size_t>(out - data);
}

// Where BYTE first stands in BYTES from FROM on, or the end.
std::size_t find_from(std::span<const std::uint8_t> bytes, std::uint8_t byte, std::size_t from) {
  // FROM may equal the size: the search then covers no bytes and gives the end.
  const void* found = std::memchr(bytes.data() + from, byte, bytes.size() - from);
  return found != nullptr
             ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - bytes.data())
             : bytes.size();
}

}  // namespace

std::optional<StreamReader> StreamReader::open(const char* name, OpenMode mode, int& error,
                                               Writers writers) {
  PooledBuffer buffer;
  const int flags = O_RDONLY | (writers == Writers::refused ? sys::k_open_refusing_writers : 0);
  const int fd = open_named(name, flags, buffer, error);
  if (fd < 0) return std::nullopt;
  StreamReader stream =
      borrow(fd, mode == OpenMode::read_text ? Translation::text : Translation::binary,
             {buffer.data(), k_named_buffer_size});
  // borrow() leaves the handle unowned, so ownership is added here. Moving the pooled buffer keeps
  // its bytes where they are, so the source's span still holds.
  stream.state_.owned = Fd(fd);
  stream.pooled_ = std::move(buffer);
  return stream;
}

StreamReader StreamReader::borrow(int fd, Translation translation, std::span<std::uint8_t> buffer,
                                  std::size_t block) {
  StreamReader stream;
  stream.state_.fd = fd;
  stream.state_.translation = translation;
  stream.source_ = BlockedSource(fd, buffer, block, BlockedSource::Refill::one_request);
  return stream;
}

bool StreamReader::fill() {
  if (pos_ < len_) return true;
  if (eof_ || state_.error || !is_open()) return false;
  const bool text = state_.translation == Translation::text;
  for (;;) {
    // Bytes before a 0x1A are delivered first and the end shows on the next fill, or through the
    // continue below when none are left.
    if (ctrl_z_seen_) {
      eof_ = true;
      return false;
    }
    std::uint8_t* chunk = nullptr;
    bool new_transfer = false;
    const ssize_t got =
        whole_ ? source_.take_rest(chunk, new_transfer) : source_.take(chunk, new_transfer);
    if (got < 0) {
      state_.error = true;
      state_.error_code = errno;
      return false;
    }
    if (got == 0) {
      eof_ = true;
      return false;
    }
    auto size = static_cast<std::size_t>(got);
    // Counted in raw bytes, CRs included: a 0x1A at index 10 of a chunk taken at 512 is recorded
    // as 522.
    const std::int64_t chunk_at = taken_;
    taken_ += got;
    // A whole transfer is scanned as it is translated.
    const bool ahead = source_.reads_ahead() && !whole_;
    const std::span<const std::uint8_t> transfer = source_.transfer();
    const auto start = static_cast<std::size_t>(chunk - transfer.data());
    if (text && ahead && new_transfer) {
      ahead_cr_ = find_from(transfer, '\r', 0);
      ahead_ctrl_z_ = find_from(transfer, k_ctrl_z, 0);
    }
    // A chunk read ahead before the next CR and the first 0x1A needs no
    // translation.
    const bool clean = ahead && start + size <= std::min(ahead_cr_, ahead_ctrl_z_);
    if (text && !clean) {
      // With 512-byte chunks and the first CR at 700, [0, 512) skips translation, [512, 1024) is
      // translated and the search resumes at 1024. The 0x1A mark needs no such step, because the
      // first one ends the input.
      if (ahead && ahead_cr_ < start + size) ahead_cr_ = find_from(transfer, '\r', start + size);
      if (const void* z = std::memchr(chunk, k_ctrl_z, size); z != nullptr) {
        size = static_cast<std::size_t>(static_cast<const std::uint8_t*>(z) - chunk);
        ctrl_z_seen_ = true;
        drops_.ctrl_z_at = chunk_at + static_cast<std::int64_t>(size);
        // Nothing after the block that holds it is ever read, so the rest
        // goes back at once.
        source_.give_back_past(start + size);
      }
      const std::size_t kept = drop_cr(chunk, size);
      drops_.crs += static_cast<std::int64_t>(size - kept);
      size = kept;
      // A chunk of nothing but CRs must not go out empty: next() would report it as EIO.
      if (size == 0) continue;
    }
    piece_ = chunk;
    pos_ = 0;
    len_ = size;
    return true;
  }
}

int StreamReader::close() {
  if (!is_open()) return -1;
  const int error = state_.close_handle();
  if (error != 0) {
    state_.error = true;
    state_.error_code = error;
  }
  // The slot may go to another stream next, so the source and piece_ let go of it too.
  pooled_ = PooledBuffer();
  source_ = BlockedSource(-1, {}, 0, BlockedSource::Refill::one_request);
  piece_ = nullptr;
  pos_ = len_ = 0;
  return error == 0 ? 0 : -1;
}

Position StreamReader::position() const {
  const std::int64_t offset = sys::seek(state_.fd, 0, SEEK_CUR);
  if (offset < 0) return {-1, -1};
  std::int64_t value = offset;
  value -= static_cast<std::int64_t>(len_ - pos_);
  value -= static_cast<std::int64_t>(source_.unread());
  // Each undelivered NL counts as two bytes, for the CR dropped before it: at offset 512 with 10
  // bytes left, 2 of them NLs, and nothing unread in the source, the position is 500.
  if (state_.translation == Translation::text) {
    for (std::size_t i = pos_; i < len_; ++i) value -= piece_[i] == '\n' ? 1 : 0;
  }
  return {0, value};
}

}  // namespace common
