// The platform seam on Linux and other POSIX systems: each call is the
// system call it is named after.
#include "common/platform/system.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>

namespace common::sys {
namespace {

// Whether the system lets this process name an unnamed file by its handle
// alone (a kernel of 6.10 or later, or the capability to search every
// folder); until it refuses once, it is asked.
std::atomic<bool> g_link_by_handle{true};

// Gives the unnamed file open on FD the name NAME in DIR: 0, or the error
// number of the link.
int link_unnamed(int fd, int dir, const char* name) {
  if (g_link_by_handle.load(std::memory_order_relaxed)) {
    if (::linkat(fd, "", dir, name, AT_EMPTY_PATH) == 0) return 0;
    // Refused, where the folder is known to be there: ENOENT.
    if (errno != ENOENT && errno != EPERM) return errno;
    g_link_by_handle.store(false, std::memory_order_relaxed);
  }
  std::array<char, 32> path{};
  std::snprintf(path.data(), path.size(), "/proc/self/fd/%d", fd);
  return ::linkat(AT_FDCWD, path.data(), dir, name, AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

bool is_closed(int fd) { return ::fcntl(fd, F_GETFD) == -1 && errno == EBADF; }

// Every signal whose default action ends the process, but those that a
// fault of the process itself raises (SIGSEGV, SIGBUS, SIGFPE, SIGILL,
// SIGSYS, SIGTRAP, SIGABRT), after which nothing it holds can be trusted;
// and the real-time signals.
constexpr std::array k_ending = {
    SIGINT,    SIGTERM, SIGHUP,  SIGQUIT,   SIGPIPE, SIGXFSZ, SIGXCPU,
    SIGALRM,   SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};

template <typename Act>
void for_each_ending(Act&& act) {
  for (int signal_number : k_ending) act(signal_number);
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) {
    act(signal_number);
  }
}

}  // namespace

int close(int fd) { return ::close(fd); }
std::ptrdiff_t read(int fd, void* buffer, std::size_t size) { return ::read(fd, buffer, size); }
std::ptrdiff_t write(int fd, const void* bytes, std::size_t size) {
  return ::write(fd, bytes, size);
}
std::ptrdiff_t read_at(int fd, void* buffer, std::size_t size, std::int64_t offset) {
  return ::pread(fd, buffer, size, static_cast<off_t>(offset));
}
std::int64_t seek(int fd, std::int64_t offset, int whence) {
  return ::lseek(fd, static_cast<off_t>(offset), whence);
}
int duplicate(int fd) { return ::dup(fd); }
int fstat(int fd, FileStat* info) { return ::fstat(fd, info); }

HandleKind kind_of(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return HandleKind::none;
  switch (info.st_mode & S_IFMT) {
    case S_IFREG:
      return HandleKind::disk_file;
    case S_IFIFO:
    case S_IFSOCK:
      return HandleKind::pipe;
    case S_IFCHR:
      return ::isatty(fd) == 1 ? HandleKind::terminal : HandleKind::device;
    case S_IFBLK:
      return HandleKind::block_device;
    default:
      return HandleKind::other;
  }
}

int open_at(int dir, const char* name, int flags, FileMode mode) {
  return ::openat(dir, name, flags, mode);
}
int access_at(int dir, const char* name, int mode) { return ::faccessat(dir, name, mode, 0); }
int lstat_at(int dir, const char* name, FileStat* info) {
  return ::fstatat(dir, name, info, AT_SYMLINK_NOFOLLOW);
}
int stat_name(const char* name, FileStat* info) { return ::stat(name, info); }
int remove_at(int dir, const char* name) { return ::unlinkat(dir, name, 0); }
int rename_at(int dir, const char* from, const char* to) { return ::renameat(dir, from, dir, to); }
std::size_t name_length(std::string_view text) { return text.size(); }

int create_new_file(int dir, const char* name) {
  // Unnamed first, locked, and only then given its name, so that no other
  // run ever sees it unlocked.
  const int fd = ::openat(dir, ".", O_WRONLY | O_TMPFILE | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd >= 0) {
    (void)lock_exclusive(fd);
    const int error = link_unnamed(fd, dir, name);
    if (error == 0) return fd;
    ::close(fd);
    if (error == EEXIST) {
      errno = EEXIST;
      return -1;
    }
  }
  // The file system cannot make a file unnamed (or name one by its
  // handle): made by name, another run may find it before it is locked;
  // it may then delete it, which the guard notices before the rename.
  const int named =
      ::openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (named >= 0) (void)lock_exclusive(named);
  return named;
}

int keep_new_file(int) { return 0; }

int lock_exclusive(int fd) { return ::flock(fd, LOCK_EX | LOCK_NB); }

std::ptrdiff_t copy_range(int from, std::int64_t* from_at, int to, std::size_t size) {
  off_t at = static_cast<off_t>(*from_at);
  const ssize_t n = ::copy_file_range(from, &at, to, nullptr, size, 0);
  *from_at = at;
  return n;
}

void start_write_back(int fd, std::int64_t offset, std::int64_t bytes) {
  (void)::sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(bytes),
                          SYNC_FILE_RANGE_WRITE);
}

int set_times(int fd, const timespec times[2]) { return ::futimens(fd, times); }
int set_owner(int fd, UserId owner, GroupId group) { return ::fchown(fd, owner, group); }
int set_mode(int fd, FileMode mode) { return ::fchmod(fd, mode); }

bool append_only_or_immutable(int fd) {
  int flags = 0;
  return ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
         (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0;
}

std::ptrdiff_t list_xattrs(int fd, char* names, std::size_t size) {
  const ssize_t n = ::flistxattr(fd, names, size);
  return n < 0 && errno == ENOTSUP ? 0 : n;
}
std::ptrdiff_t get_xattr(int fd, const char* name, void* value, std::size_t size) {
  return ::fgetxattr(fd, name, value, size);
}
int set_xattr(int fd, const char* name, const void* value, std::size_t size) {
  return ::fsetxattr(fd, name, value, size, 0);
}
int remove_xattr(int fd, const char* name) { return ::fremovexattr(fd, name); }

std::size_t usable_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    return static_cast<std::size_t>(CPU_COUNT(&set) > 1 ? CPU_COUNT(&set) : 1);
  }
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<std::size_t>(online) : 1;
}

void program_arguments(int&, char**&) {}

bool settle_standard_handles() {
  bool stdin_closed = false;
  for (int fd = 0; fd <= 2; ++fd) {
    if (!is_closed(fd)) continue;
    if (fd == 0) stdin_closed = true;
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
  return stdin_closed;
}

void on_interruption(void (*on_interrupt)(int)) {
  struct sigaction action {};
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  for_each_ending([&](int signal_number) { sigaddset(&action.sa_mask, signal_number); });
  for_each_ending([&](int signal_number) {
    // A signal the caller's shell ignores stays ignored.
    struct sigaction before {};
    if (::sigaction(signal_number, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) return;
    ::sigaction(signal_number, &action, nullptr);
  });
}

void end_by(int interruption) {
  ::signal(interruption, SIG_DFL);
  ::raise(interruption);  // at once, or in a handler once it returns
}

void wait_for_end() {
  for (;;) ::pause();
}

static_assert(sizeof(pthread_t) <= sizeof(ThreadHandle));

bool start_quiet_thread(void* (*main)(void*), void* arg, ThreadHandle& thread) {
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  for (int kept : {SIGPIPE, SIGXFSZ, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS}) {
    sigdelset(&all, kept);
  }
  pthread_sigmask(SIG_BLOCK, &all, &before);
  pthread_t id{};
  const bool started = pthread_create(&id, nullptr, main, arg) == 0;
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (started) thread = static_cast<ThreadHandle>(id);
  return started;
}

void join_thread(ThreadHandle thread) { pthread_join(static_cast<pthread_t>(thread), nullptr); }

void wait_on(const std::uint32_t* word, std::uint32_t value) {
  ::syscall(SYS_futex, word, FUTEX_WAIT_PRIVATE, value, nullptr, nullptr, 0);
}

void wake_one(const std::uint32_t* word) {
  ::syscall(SYS_futex, word, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

}  // namespace common::sys
