#include "common/streams/fd_io.hpp"

#include "common/platform/system.hpp"

#include <cerrno>

namespace common {

int FdSink::write_all(std::span<const std::uint8_t> bytes) {
  if (error_ != 0) return error_;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = sys::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error_ = n < 0 ? errno : EIO;
      return error_;
    }
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace common
