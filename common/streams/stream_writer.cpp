/*
 * Collects written bytes in a buffer and passes them on to the handle through a sink that works in
 * blocks. Writing and printing end in write_raw(), which fills the buffer and calls transfer()
 * when it is full; flush() transfers the rest and waits until it is written. The channel can
 * change to a writer thread or a larger buffer, but only while the sink is empty. The first
 * failure stays in the stream's state and makes later results fail too.
 */
#include "common/streams/stream_writer.hpp"

#include "common/platform/system.hpp"

#include <array>
#include <cerrno>
#include <cstring>

#include "common/streams/fd_io.hpp"
#include "common/streams/outlet.hpp"
#include "common/streams/piped_outlet.hpp"

namespace common {

// Members are built in this order and destroyed in reverse: both outlets write into target, so it
// comes before them, and the sink comes after the outlet it starts on.
struct WriterChannel {
  WriterChannel(int fd, std::span<std::uint8_t> buffer, std::size_t block)
      : block(block == 0 ? buffer.size() : block),
        target(fd),
        outlet(buffer, target),
        sink(outlet, this->block, buffer.size(), BlockedSink::Marks::every_block) {}
  // Set before the sink, which is given this member and not the parameter, since the parameter may
  // be 0.
  std::size_t block;
  FdSink target;
  DirectOutlet outlet;
  std::optional<PipedOutlet> piped;
  BlockedSink sink;
  PooledBuffer pooled;  // the buffer of a named stream
};

namespace {

class WriterOutput final : public FormatOutput {
 public:
  explicit WriterOutput(StreamWriter& stream) : stream_(stream) {}
  void put(std::string_view piece) override { stream_.write(piece); }

 private:
  StreamWriter& stream_;
};

}  // namespace

void ReleaseChannel::operator()(WriterChannel* channel) const { delete channel; }

StreamWriter::~StreamWriter() {
  if (is_open()) close();
}

std::optional<StreamWriter> StreamWriter::open(const char* name, int& error) {
  PooledBuffer buffer;
  const int fd = open_named(name, O_WRONLY | O_CREAT | O_TRUNC, buffer, error);
  if (fd < 0) return std::nullopt;
  StreamWriter stream =
      borrow(fd, Translation::binary, Buffering::full, {buffer.data(), k_named_buffer_size});
  stream.state_.owned = Fd(fd);
  stream.channel_->pooled = std::move(buffer);
  return stream;
}

StreamWriter StreamWriter::borrow(int fd, Translation translation, Buffering buffering,
                                  std::span<std::uint8_t> buffer, std::size_t block) {
  StreamWriter stream;
  stream.state_.fd = fd;
  stream.state_.translation = translation;
  stream.buffering_ = buffering;
  stream.channel_.reset(new WriterChannel(fd, buffer, block));
  return stream;
}

BlockedSink& StreamWriter::sink() const { return channel_->sink; }

void StreamWriter::write_raw(const std::uint8_t* data, std::size_t size) {
  BlockedSink& out = sink();
  const std::size_t capacity = channel_->outlet.buffer().size();
  while (size > 0) {
    // Checked only while bytes remain, so a buffer filled to its last byte waits for the next
    // write or flush. With 500 of 512 bytes taken, 30 more go in as 12, a transfer, then 18.
    if (out.full()) transfer();
    const std::size_t room = capacity - out.size();
    const std::size_t piece = size < room ? size : room;
    std::memcpy(out.tail(), data, piece);
    out.set_tail(out.tail() + piece);
    data += piece;
    size -= piece;
  }
}

void StreamWriter::write(std::span<const std::uint8_t> bytes) {
  if (!is_open()) return;
  Batch batch(*this);
  if (state_.translation == Translation::binary) {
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
    // An NL gains a CR whatever stands before it, so a CR NL passed in goes out as CR CR NL.
    write_raw(at, static_cast<std::size_t>(nl - at));
    static constexpr std::uint8_t k_line_end[2] = {'\r', '\n'};
    write_raw(k_line_end, 2);
    at = nl + 1;
  }
}

void StreamWriter::write(std::string_view text) {
  write(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()),
                                      text.size()));
}

void StreamWriter::write_untranslated(std::span<const std::uint8_t> bytes) {
  if (!is_open()) return;
  Batch batch(*this);
  write_raw(bytes.data(), bytes.size());
}

void StreamWriter::print(std::string_view format, std::initializer_list<Arg> args) {
  if (!is_open()) return;
  // Each piece is written under a batch of its own; this outer one keeps the depth above 0, so an
  // unbuffered stream flushes once, after the whole text.
  Batch batch(*this);
  WriterOutput sink(*this);
  format_to(sink, format, args);
}

int StreamWriter::write_all(std::span<const std::uint8_t> bytes) {
  // On a buffered stream 0 means only that the bytes were taken; a failure to write them can show
  // in a later call.
  write(bytes);
  return !state_.error ? 0 : state_.error_code != 0 ? state_.error_code : EIO;
}

int UntranslatedSink::write_all(std::span<const std::uint8_t> bytes) {
  stream_.write_untranslated(bytes);
  if (!stream_.error()) return 0;
  return stream_.error_code() != 0 ? stream_.error_code() : EIO;
}

StreamWriter::Batch::~Batch() {
  if (--stream_.batch_depth_ == 0 && stream_.buffering_ == Buffering::unbuffered) {
    stream_.flush();
  }
}

bool StreamWriter::note(bool written) {
  // Only the first error number is kept. The result speaks for the whole stream: after an earlier
  // failure it is false even when WRITTEN is true.
  if (!written && !state_.error) {
    state_.error = true;
    state_.error_code = sink().error();
  }
  return !state_.error;
}

// The full buffer goes on; a writer thread may write it later.
void StreamWriter::transfer() {
  BlockedSink& out = sink();
  // A failure of the other stream is noted there, not here, and an empty buffer leaves that stream
  // alone.
  if (hands_first_ != nullptr && out.size() > 0) hands_first_->note(hands_first_->sink().settle());
  note(out.flush());
}

bool StreamWriter::flush() {
  if (!is_open()) return !state_.error;
  transfer();
  // With a writer thread the transfer may only have been shipped, so its result is known after the
  // drain.
  return written();
}

bool StreamWriter::written() { return !is_open() ? !state_.error : note(sink().drain()); }

bool StreamWriter::start_writer_thread() {
  if (!is_open() || buffering_ == Buffering::unbuffered || sink().size() != 0) return false;
  WriterChannel& channel = *channel_;
  // A standard stream's 512-byte transfers are too small to hand around.
  if (channel.outlet.buffer().size() < k_named_buffer_size) return false;
  // The size must match the direct outlet's, because write_raw() measures its room by that one
  // whichever outlet is in use.
  channel.piped.emplace(channel.target, channel.outlet.buffer().size());
  if (!channel.piped->started()) {
    channel.piped.reset();
    return false;
  }
  // Comes last, so that when no thread starts the sink still works through the direct outlet and
  // the stream stays usable.
  channel.sink.rebind(*channel.piped);
  return true;
}

bool StreamWriter::widen(std::span<std::uint8_t> buffer) {
  if (!is_open() || sink().size() != 0 || channel_->piped || !channel_->pooled.empty() ||
      buffer.size() <= channel_->outlet.buffer().size() || buffer.size() % channel_->block != 0) {
    return false;
  }
  // Everything put so far is written, so the new sink's blocks start where
  // the old one's would have.
  channel_.reset(new WriterChannel(state_.fd, buffer, channel_->block));
  return !state_.error;
}

int StreamWriter::close() {
  if (!is_open()) return -1;
  bool ok = flush();
  // The handle is closed even when the flush failed, but its error is recorded only when the flush
  // went well, so the first one stands.
  if (const int error = state_.close_handle(); error != 0 && ok) {
    ok = false;
    state_.error = true;
    state_.error_code = error;
  }
  // Goes after the flush, which needs the sink; a named stream's buffer returns to the pool with
  // it.
  channel_.reset();
  return ok ? 0 : -1;
}

}  // namespace common
