#include "common/process.hpp"

#include <fcntl.h>
#include <sched.h>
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

std::size_t usable_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    return static_cast<std::size_t>(CPU_COUNT(&set) > 1 ? CPU_COUNT(&set) : 1);
  }
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<std::size_t>(online) : 1;
}

}  // namespace common
