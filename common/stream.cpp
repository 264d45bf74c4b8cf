#include "common/stream.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

namespace common {
namespace {

// What the standard streams move per platform request where that cannot be
// seen from outside. A build with 512 is the plain 512-byte stream, which
// the equivalence tests compare against.
#ifdef EOLTOOLS_STANDARD_TRANSFER
constexpr std::size_t k_standard_transfer = EOLTOOLS_STANDARD_TRANSFER;
#else
constexpr std::size_t k_standard_transfer = 64 * 1024;
#endif
static_assert(k_standard_transfer % k_standard_buffer_size == 0);

// Named streams take their buffers from a fixed pool: the programs open at
// most two files at a time, so four slots leave room and nothing is
// allocated per file.
constexpr int k_pool_slots = 4;
alignas(64) std::array<std::array<std::uint8_t, k_named_buffer_size>, k_pool_slots> g_pool;
std::array<bool, k_pool_slots> g_pool_used{};

int acquire_slot() {
  for (int i = 0; i < k_pool_slots; ++i) {
    if (!g_pool_used[static_cast<std::size_t>(i)]) {
      g_pool_used[static_cast<std::size_t>(i)] = true;
      return i;
    }
  }
  return -1;
}

// Removes every CR from DATA[0, SIZE) and gives the new size.
std::size_t drop_cr(std::uint8_t* data, std::size_t size) {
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
    std::memmove(out, in, length);
    out += length;
    if (cr == nullptr) break;
    in = cr + 1;
  }
  return static_cast<std::size_t>(out - data);
}

bool is_terminal(int fd) {
  struct stat info {};
  return fstat(fd, &info) == 0 && S_ISCHR(info.st_mode) && isatty(fd) == 1;
}

class StreamOutput final : public FormatOutput {
 public:
  explicit StreamOutput(Stream& stream) : stream_(stream) {}
  void put(std::string_view piece) override { stream_.write(piece); }

 private:
  Stream& stream_;
};

}  // namespace

Stream::Stream(Stream&& other) noexcept { *this = std::move(other); }

Stream& Stream::operator=(Stream&& other) noexcept {
  if (this != &other) {
    if (is_open()) close();
    fd_ = std::exchange(other.fd_, -1);
    borrowed_ = other.borrowed_;
    direction_ = other.direction_;
    translation_ = other.translation_;
    buffering_ = other.buffering_;
    buf_ = std::exchange(other.buf_, {});
    pool_slot_ = std::exchange(other.pool_slot_, -1);
    pos_ = std::exchange(other.pos_, 0);
    len_ = std::exchange(other.len_, 0);
    batch_depth_ = std::exchange(other.batch_depth_, 0);
    eof_ = other.eof_;
    error_ = other.error_;
    ctrl_z_seen_ = other.ctrl_z_seen_;
    error_code_ = other.error_code_;
    reads_ahead_ = other.reads_ahead_;
    ahead_next_ = std::exchange(other.ahead_next_, 0);
    ahead_len_ = std::exchange(other.ahead_len_, 0);
    ahead_cr_ = std::exchange(other.ahead_cr_, 0);
    ahead_ctrl_z_ = std::exchange(other.ahead_ctrl_z_, 0);
    hands_first_ = std::exchange(other.hands_first_, nullptr);
  }
  return *this;
}

Stream::~Stream() {
  if (is_open()) close();
}

std::optional<Stream> Stream::open(const char* name, OpenMode mode, int& error) {
  Stream stream;
  int flags = O_CLOEXEC;
  switch (mode) {
    case OpenMode::read_text:
      flags |= O_RDONLY;
      stream.translation_ = Translation::text;
      break;
    case OpenMode::read_binary:
      flags |= O_RDONLY;
      break;
    case OpenMode::write_binary:
      flags |= O_WRONLY | O_CREAT | O_TRUNC;
      stream.direction_ = Direction::write;
      break;
  }
  const int slot = acquire_slot();
  if (slot < 0) {
    error = EMFILE;
    return std::nullopt;
  }
  int fd = -1;
  do {
    fd = ::open(name, flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    error = errno;
    g_pool_used[static_cast<std::size_t>(slot)] = false;
    return std::nullopt;
  }
  stream.fd_ = fd;
  stream.pool_slot_ = slot;
  stream.buf_ = g_pool[static_cast<std::size_t>(slot)];
  return stream;
}

Stream Stream::borrow(int fd, Direction direction, Translation translation, Buffering buffering,
                      std::span<std::uint8_t> buffer) {
  Stream stream;
  stream.fd_ = fd;
  stream.borrowed_ = true;
  stream.direction_ = direction;
  stream.translation_ = translation;
  stream.buffering_ = buffering;
  stream.buf_ = buffer;
  return stream;
}

bool Stream::fill() {
  if (pos_ < len_) return true;
  if (eof_ || error_ || direction_ != Direction::read || fd_ < 0) return false;
  for (;;) {
    if (ctrl_z_seen_) {
      eof_ = true;
      return false;
    }
    std::uint8_t* chunk = buf_.data();
    const ssize_t got = read_chunk(chunk);
    if (got < 0) {
      if (errno == EINTR) continue;
      error_ = true;
      error_code_ = errno;
      return false;
    }
    if (got == 0) {
      eof_ = true;
      return false;
    }
    auto size = static_cast<std::size_t>(got);
    const auto start = static_cast<std::size_t>(chunk - buf_.data());
    // A chunk read ahead before the next CR and the first 0x1A needs no
    // translation.
    const bool clean = reads_ahead_ && start + size <= std::min(ahead_cr_, ahead_ctrl_z_);
    if (translation_ == Translation::text && !clean) {
      if (reads_ahead_ && ahead_cr_ < start + size) ahead_cr_ = find_in_ahead('\r', start + size);
      if (const void* z = std::memchr(chunk, k_ctrl_z, size); z != nullptr) {
        size = static_cast<std::size_t>(static_cast<const std::uint8_t*>(z) - chunk);
        ctrl_z_seen_ = true;
        // Nothing after this chunk is ever read, so it goes back at once.
        give_back();
      }
      size = drop_cr(chunk, size);
      if (size == 0) continue;
    }
    pos_ = start;
    len_ = pos_ + size;
    return true;
  }
}

ssize_t Stream::read_chunk(std::uint8_t*& chunk) {
  if (!reads_ahead_) return ::read(fd_, buf_.data(), buf_.size());
  if (ahead_next_ == ahead_len_) {
    ahead_next_ = ahead_len_ = 0;
    ssize_t got = ::read(fd_, buf_.data(), buf_.size());
    // A failed request moves nothing, so asking for one chunk finds whatever
    // a 512-byte read would have found there, bytes or the error.
    if (got < 0 && errno != EINTR) got = ::read(fd_, buf_.data(), k_standard_buffer_size);
    if (got <= 0) return got;
    ahead_len_ = static_cast<std::size_t>(got);
    if (translation_ == Translation::text) {
      ahead_cr_ = find_in_ahead('\r', 0);
      ahead_ctrl_z_ = find_in_ahead(k_ctrl_z, 0);
    }
  }
  const std::size_t left = ahead_len_ - ahead_next_;
  const std::size_t size = left < k_standard_buffer_size ? left : k_standard_buffer_size;
  chunk = buf_.data() + ahead_next_;
  ahead_next_ += size;
  return static_cast<ssize_t>(size);
}

std::size_t Stream::find_in_ahead(std::uint8_t byte, std::size_t from) const {
  const void* found = std::memchr(buf_.data() + from, byte, ahead_len_ - from);
  return found != nullptr
             ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - buf_.data())
             : ahead_len_;
}

void Stream::give_back() {
  if (!reads_ahead_ || ahead_next_ == ahead_len_) return;
  if (lseek(fd_, -static_cast<off_t>(ahead_len_ - ahead_next_), SEEK_CUR) >= 0) {
    ahead_len_ = ahead_next_;
  }
}

int Stream::underflow() {
  if (!fill()) return k_end_of_input;
  return buf_[pos_++];
}

std::span<const std::uint8_t> Stream::peek() {
  if (!fill()) return {};
  return {buf_.data() + pos_, len_ - pos_};
}

void Stream::write_raw(const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    if (len_ == buf_.size()) flush();
    const std::size_t room = buf_.size() - len_;
    const std::size_t piece = size < room ? size : room;
    std::memcpy(buf_.data() + len_, data, piece);
    len_ += piece;
    data += piece;
    size -= piece;
  }
}

void Stream::write(std::span<const std::uint8_t> bytes) {
  if (direction_ != Direction::write || fd_ < 0) return;
  Batch batch(*this);
  if (translation_ == Translation::binary) {
    write_raw(bytes.data(), bytes.size());
    return;
  }
  const std::uint8_t* at = bytes.data();
  const std::uint8_t* end = at + bytes.size();
  while (at < end) {
    const auto* nl =
        static_cast<const std::uint8_t*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)));
    if (nl == nullptr) {
      write_raw(at, static_cast<std::size_t>(end - at));
      return;
    }
    write_raw(at, static_cast<std::size_t>(nl - at));
    static constexpr std::uint8_t k_line_end[2] = {'\r', '\n'};
    write_raw(k_line_end, 2);
    at = nl + 1;
  }
}

void Stream::write_untranslated(std::span<const std::uint8_t> bytes) {
  if (direction_ != Direction::write || fd_ < 0) return;
  Batch batch(*this);
  write_raw(bytes.data(), bytes.size());
}

void Stream::write(std::string_view text) {
  write(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()),
                                      text.size()));
}

void Stream::print(std::string_view format, std::initializer_list<Arg> args) {
  if (direction_ != Direction::write || fd_ < 0) return;
  Batch batch(*this);
  StreamOutput sink(*this);
  format_to(sink, format, args);
}

Stream::Batch::~Batch() {
  if (--stream_.batch_depth_ == 0 && stream_.buffering_ == Buffering::unbuffered) {
    stream_.flush();
  }
}

bool Stream::flush() {
  if (direction_ != Direction::write || fd_ < 0) return !error_;
  if (hands_first_ != nullptr && len_ > 0) hands_first_->hand_whole_blocks();
  std::size_t done = 0;
  // After a write error the rest is dropped: the stream has failed already.
  while (!error_ && done < len_) {
    const ssize_t put = ::write(fd_, buf_.data() + done, len_ - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      error_ = true;
      error_code_ = put < 0 ? errno : EIO;
      break;
    }
    done += static_cast<std::size_t>(put);
  }
  len_ = 0;
  return !error_;
}

void Stream::hand_whole_blocks() {
  // A 512-byte buffer flushes when it is full and one more byte comes, so
  // it has written all but the last 1 to 512 bytes put since the last
  // flush; this buffer starts at such a flush, whole blocks from there.
  if (len_ <= k_standard_buffer_size) return;
  const std::size_t due = (len_ - 1) / k_standard_buffer_size * k_standard_buffer_size;
  const std::size_t keep = len_ - due;
  len_ = due;
  flush();
  std::memmove(buf_.data(), buf_.data() + due, keep);
  len_ = keep;
}

void Stream::release() {
  if (pool_slot_ >= 0) g_pool_used[static_cast<std::size_t>(pool_slot_)] = false;
  pool_slot_ = -1;
  buf_ = {};
  fd_ = -1;
  pos_ = len_ = 0;
}

int Stream::close() {
  if (fd_ < 0) return -1;
  bool ok = flush();
  if (!borrowed_ && ::close(fd_) != 0 && ok) {
    ok = false;
    error_ = true;
    error_code_ = errno;
  }
  release();
  return ok ? 0 : -1;
}

Position Stream::position() const {
  const off_t offset = lseek(fd_, 0, SEEK_CUR);
  if (offset < 0) return {-1, -1};
  std::int64_t value = offset;
  if (direction_ == Direction::read) {
    value -= static_cast<std::int64_t>(len_ - pos_);
    value -= static_cast<std::int64_t>(ahead_len_ - ahead_next_);
    if (translation_ == Translation::text) {
      for (std::size_t i = pos_; i < len_; ++i) value -= buf_[i] == '\n' ? 1 : 0;
    }
  } else {
    value += static_cast<std::int64_t>(len_);
  }
  return {0, value};
}

namespace {

std::array<std::uint8_t, k_standard_transfer> g_in_buffer;
std::array<std::uint8_t, k_standard_transfer> g_out_buffer;
// Staging for one write operation on an unbuffered stream, large enough
// that a whole listing line goes out in one request.
std::array<std::uint8_t, 4096> g_err_buffer;
std::array<std::uint8_t, 4096> g_terminal_buffer;

mode_t handle_kind(int fd) {
  struct stat info {};
  return fstat(fd, &info) == 0 ? (info.st_mode & S_IFMT) : 0;
}

}  // namespace

Stream& std_in() {
  static Stream stream = [] {
    // Only where the offset can be set back: what a pipe gave is gone.
    const mode_t kind = handle_kind(STDIN_FILENO);
    const bool ahead =
        k_standard_transfer > k_standard_buffer_size && (kind == S_IFREG || kind == S_IFBLK);
    Stream s =
        Stream::borrow(STDIN_FILENO, Direction::read, Translation::text, Buffering::full,
                       ahead ? std::span<std::uint8_t>(g_in_buffer)
                             : std::span<std::uint8_t>(g_in_buffer).first(k_standard_buffer_size));
    s.reads_ahead_ = ahead;
    return s;
  }();
  return stream;
}

Stream& std_out() {
  static Stream stream = [] {
    if (is_terminal(STDOUT_FILENO)) {
      return Stream::borrow(STDOUT_FILENO, Direction::write, Translation::text,
                            Buffering::unbuffered, g_terminal_buffer);
    }
    // A file or device keeps the 512-byte transfers: a full disk or a size
    // limit must stop the program at the same byte of its work, and a
    // program may read back the file it reports into.
    const mode_t kind = handle_kind(STDOUT_FILENO);
    const std::size_t size =
        kind == S_IFIFO || kind == S_IFSOCK ? k_standard_transfer : k_standard_buffer_size;
    return Stream::borrow(STDOUT_FILENO, Direction::write, Translation::text, Buffering::full,
                          std::span<std::uint8_t>(g_out_buffer).first(size));
  }();
  return stream;
}

Stream& std_err() {
  static Stream stream = [] {
    Stream s = Stream::borrow(STDERR_FILENO, Direction::write, Translation::text,
                              Buffering::unbuffered, g_err_buffer);
    s.hands_first_ = &std_out();
    return s;
  }();
  return stream;
}

int program_end(int status) {
  std_in().give_back();
  std_out().flush();
  std_err().flush();
  return status;
}

}  // namespace common
