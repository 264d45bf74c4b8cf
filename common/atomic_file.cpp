#include "common/atomic_file.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "common/files.hpp"

namespace common {
namespace {

int call_futimens(int fd, const timespec times[2]) { return ::futimens(fd, times); }
int call_fchown(int fd, uid_t owner, gid_t group) { return ::fchown(fd, owner, group); }
int call_fchmod(int fd, mode_t mode) { return ::fchmod(fd, mode); }
int call_rename(const char* from, const char* to) { return ::rename(from, to); }

const FileOps k_system_ops = {call_futimens, call_fchown, call_fchmod, call_rename};

// The live temporary file, for the signal handler: its name and identity.
// The name is set last and cleared first, so the handler never sees a name
// with another file's identity.
volatile sig_atomic_t g_live = 0;
const char* volatile g_live_name = nullptr;
volatile dev_t g_live_dev = 0;
volatile ino_t g_live_ino = 0;

bool same_identity(const struct stat& info, dev_t dev, ino_t ino) {
  return info.st_dev == dev && info.st_ino == ino;
}

extern "C" void remove_and_end(int signal_number) {
  if (g_live != 0) {
    const char* name = g_live_name;
    struct stat info {};
    if (name != nullptr && ::lstat(name, &info) == 0 &&
        same_identity(info, g_live_dev, g_live_ino)) {
      ::unlink(name);
    }
  }
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);  // delivered once the handler returns
}

// Holds off the cleanup signals while a temporary file comes into being,
// so that the handler knows of every file this process has created.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t held;
    sigemptyset(&held);
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&held, signal_number);
    ::sigprocmask(SIG_BLOCK, &held, &before_);
  }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;
  ~SignalsHeld() { ::sigprocmask(SIG_SETMASK, &before_, nullptr); }

 private:
  sigset_t before_;
};

}  // namespace

const FileOps& system_file_ops() { return k_system_ops; }

AtomicFile::~AtomicFile() {
  if (name_ == nullptr || done_) return;
  fd_.close();
  if (still_named()) ::unlink(name_);
  forget();
}

AtomicFile::Create AtomicFile::create(const char* name, int& error) {
  const SignalsHeld held;
  Fd fd(::open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR));
  if (!fd.valid()) {
    error = errno;
    return error == EEXIST ? Create::exists : Create::failed;
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) {
    error = errno;
    ::unlink(name);
    return Create::failed;
  }
  // Nobody else holds it yet, so this cannot block.
  (void)::flock(fd.get(), LOCK_EX | LOCK_NB);
  fd_ = std::move(fd);
  name_ = name;
  dev_ = info.st_dev;
  ino_ = info.st_ino;
  created_owner_ = info.st_uid;
  created_group_ = info.st_gid;
  g_live = 0;
  g_live_dev = dev_;
  g_live_ino = ino_;
  g_live_name = name_;
  g_live = 1;
  return Create::created;
}

int AtomicFile::remove_leftover(const char* name) {
  struct stat info {};
  if (::lstat(name, &info) != 0) return errno == ENOENT ? 0 : errno;
  // Only a regular file can be another run's temporary file; its lock says
  // whether that run is still writing it.
  if (S_ISREG(info.st_mode)) {
    Fd fd(::open(name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.valid()) {
      struct stat held {};
      if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return EBUSY;
      // Between the look and the lock the name may have been given to a
      // fresh file, which is not a leftover.
      if (::fstat(fd.get(), &held) != 0 || ::lstat(name, &info) != 0 || !same_inode(info, held)) {
        return EBUSY;
      }
    }
  }
  return ::unlink(name) == 0 ? 0 : errno;
}

FinishResult AtomicFile::finish(const Attributes& attributes) {
  FinishResult result;
  if (attributes.set_times && ops_.set_times(fd_.get(), attributes.times) != 0) {
    result.times = errno;
  }
  // The owner carries over where the process may set it; failing that, at
  // least the group. A file this process created already has its own.
  if (attributes.owner != created_owner_ || attributes.group != created_group_) {
    if (ops_.set_owner(fd_.get(), attributes.owner, attributes.group) != 0) {
      result.owner = errno;
      (void)ops_.set_owner(fd_.get(), static_cast<uid_t>(-1), attributes.group);
    }
  }
  if (ops_.set_mode(fd_.get(), attributes.mode) != 0) {
    result.mode = errno;
    return result;
  }
  result.close = fd_.close();
  return result;
}

int AtomicFile::install(const char* target) {
  // A file that took the temporary name meanwhile is not this run's result.
  if (!still_named()) return ESTALE;
  done_ = true;
  const int error = ops_.rename(name_, target) == 0 ? 0 : errno;
  forget();
  fd_.close();
  return error;
}

bool AtomicFile::still_named() const {
  struct stat info {};
  return ::lstat(name_, &info) == 0 && same_identity(info, dev_, ino_);
}

void AtomicFile::forget() {
  if (g_live_name == name_) {
    g_live = 0;
    g_live_name = nullptr;
  }
}

void remove_temporary_file_on_signals() {
  struct sigaction action {};
  action.sa_handler = remove_and_end;
  sigemptyset(&action.sa_mask);
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&action.sa_mask, signal_number);
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    // A signal the caller's shell ignores stays ignored.
    struct sigaction before {};
    if (::sigaction(signal_number, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    ::sigaction(signal_number, &action, nullptr);
  }
}

}  // namespace common
