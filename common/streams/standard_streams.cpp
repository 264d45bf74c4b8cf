// The three standard streams and program end.
#include "common/platform/system.hpp"

#include <array>

#include "common/streams/stream.hpp"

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

std::array<std::uint8_t, k_standard_transfer> g_in_buffer;
std::array<std::uint8_t, k_standard_transfer> g_out_buffer;
// Staging for one write operation on an unbuffered stream, large enough
// that a whole listing line goes out in one request.
std::array<std::uint8_t, 4096> g_err_buffer;
std::array<std::uint8_t, 4096> g_terminal_buffer;

bool is_terminal(int fd) { return sys::kind_of(fd) == sys::HandleKind::terminal; }

}  // namespace

StreamReader& std_in() {
  static StreamReader stream = [] {
    // Only where the offset can be set back: what a pipe gave is gone.
    const sys::HandleKind kind = sys::kind_of(STDIN_FILENO);
    const bool ahead = kind == sys::HandleKind::disk_file || kind == sys::HandleKind::block_device;
    const std::span<std::uint8_t> buffer = g_in_buffer;
    return StreamReader::borrow(STDIN_FILENO, Translation::text,
                                ahead ? buffer : buffer.first(k_standard_buffer_size),
                                k_standard_buffer_size);
  }();
  return stream;
}

StreamWriter& std_out() {
  static StreamWriter stream = [] {
    if (is_terminal(STDOUT_FILENO)) {
      return StreamWriter::borrow(STDOUT_FILENO, Translation::text, Buffering::unbuffered,
                                  g_terminal_buffer);
    }
    // A file or device keeps the 512-byte transfers unless the program says
    // otherwise (standard_output_in_blocks): a full disk or a size limit
    // must stop the program at the same byte of its work, and a program may
    // read back the file it reports into.
    const std::size_t size = sys::kind_of(STDOUT_FILENO) == sys::HandleKind::pipe
                                 ? k_standard_transfer
                                 : k_standard_buffer_size;
    return StreamWriter::borrow(STDOUT_FILENO, Translation::text, Buffering::full,
                                std::span<std::uint8_t>(g_out_buffer).first(size),
                                k_standard_buffer_size);
  }();
  return stream;
}

bool standard_output_in_blocks() {
  StreamWriter& out = std_out();
  return sys::kind_of(STDOUT_FILENO) == sys::HandleKind::disk_file && out.widen(g_out_buffer);
}

StreamWriter& std_err() {
  static StreamWriter stream = [] {
    StreamWriter s =
        StreamWriter::borrow(STDERR_FILENO, Translation::text, Buffering::unbuffered, g_err_buffer);
    s.hands_first(std_out());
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
