#include "common/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace common {
namespace {

bool g_stdin_closed = false;

bool is_closed(int fd) { return ::fcntl(fd, F_GETFD) == -1 && errno == EBADF; }

}  // namespace

void program_start() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (!is_closed(fd)) continue;
    if (fd == 0) g_stdin_closed = true;
    // The lower handles are open by now, so the lowest free one is FD. An
    // output handle gets /dev/null open for reading only, so that a write
    // there fails as on the closed handle (Bad file descriptor) instead of
    // vanishing as a success.
    const int opened = ::open("/dev/null", O_RDONLY);
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
  ::signal(SIGXFSZ, SIG_IGN);
}

Position standard_input_position() {
  if (g_stdin_closed) return {-1, -1};
  return std_in().position();
}

}  // namespace common
