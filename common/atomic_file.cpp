#include "common/atomic_file.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

#include "common/files.hpp"

namespace common {
namespace {

// The attributes a result carries over: the access ACL and the user,
// trusted and security namespaces, but no file capability, which any write
// to the file would clear as well.
bool carried(std::string_view name) {
  if (name == "security.capability") return false;
  return name == "system.posix_acl_access" || name.starts_with("user.") ||
         name.starts_with("trusted.") || name.starts_with("security.");
}

// Reads a list or a value whose size is asked first (SIZE_OF with no
// buffer) into BYTES: 0 or the error number. It may grow in between.
template <typename Read>
int read_sized(std::vector<char>& bytes, Read read) {
  for (;;) {
    ssize_t n = read(nullptr, 0);
    if (n < 0) return errno;
    bytes.resize(static_cast<std::size_t>(n));
    if (n == 0) return 0;
    n = read(bytes.data(), bytes.size());
    if (n >= 0) {
      bytes.resize(static_cast<std::size_t>(n));
      return 0;
    }
    if (errno != ERANGE) return errno;
  }
}

// The attribute names of FD, each ending in NUL; none where the file
// system keeps none.
int names_of(int fd, std::vector<char>& names) {
  const int error = read_sized(
      names, [fd](char* buffer, std::size_t size) { return ::flistxattr(fd, buffer, size); });
  if (error == ENOTSUP) names.clear();
  return error == ENOTSUP ? 0 : error;
}

int value_of(int fd, const char* name, std::vector<char>& value) {
  return read_sized(value, [fd, name](char* buffer, std::size_t size) {
    return ::fgetxattr(fd, name, buffer, size);
  });
}

bool listed(const std::vector<char>& names, std::string_view name) {
  for (std::size_t at = 0; at < names.size(); at += std::strlen(names.data() + at) + 1) {
    if (name == names.data() + at) return true;
  }
  return false;
}

// Gives TO the carried attributes of FROM, and takes from TO those FROM
// lacks (such as an ACL inherited from the folder): 0 or the error number.
int copy_xattrs(FileOps& ops, int from, int to) {
  std::vector<char> from_names;
  std::vector<char> to_names;
  if (const int error = names_of(from, from_names); error != 0) return error;
  if (const int error = names_of(to, to_names); error != 0) return error;
  std::vector<char> value;
  std::vector<char> present;
  for (std::size_t at = 0; at < from_names.size(); at += std::strlen(from_names.data() + at) + 1) {
    const char* name = from_names.data() + at;
    if (!carried(name)) continue;
    if (const int error = value_of(from, name, value); error == ENODATA) {
      continue;  // removed meanwhile
    } else if (error != 0) {
      return error;
    }
    // A value the new file already has (a security label, say) is left as
    // it is: setting it may need rights that keeping it does not.
    if (listed(to_names, name) && value_of(to, name, present) == 0 && present == value) continue;
    if (ops.set_xattr(to, name, value.data(), value.size()) != 0) return errno;
  }
  for (std::size_t at = 0; at < to_names.size(); at += std::strlen(to_names.data() + at) + 1) {
    const char* name = to_names.data() + at;
    if (!carried(name) || listed(from_names, name)) continue;
    if (::fremovexattr(to, name) != 0 && errno != ENODATA) return errno;
  }
  return 0;
}

// copy_xattrs(), where the lists and values find no memory: ENOMEM.
int copy_xattrs_or_enomem(FileOps& ops, int from, int to) {
  try {
    return copy_xattrs(ops, from, to);
  } catch (const std::bad_alloc&) {
    return ENOMEM;
  }
}

// The live temporary files, one slot for each file being created or
// written, for the signal handler. A slot is claimed as "being created"
// before the file comes into being, and marked live once its identity is
// known; the handler removes every live file whose name still gives it.
// A signal that comes while a file is being created is left to the thread
// creating it, which ends the process once the file is live (or not made),
// so that the handler knows of every file this process has created.
enum Mark : int { k_free = 0, k_creating = 1, k_live = 2 };
struct LiveSlot {
  std::atomic<int> mark{k_free};
  std::atomic<int> dir{AT_FDCWD};  // the folder the name is looked up in
  std::atomic<const char*> name{nullptr};
  std::atomic<dev_t> dev{0};
  std::atomic<ino_t> ino{0};
};
std::array<LiveSlot, k_most_live_files> g_live;
// The signal that is ending the process, or 0.
std::atomic<int> g_ending{0};

void remove_live_and_end(int signal_number) {
  for (LiveSlot& slot : g_live) {
    if (slot.mark.load() != k_live) continue;
    const char* name = slot.name.load();
    const int dir = slot.dir.load();
    struct stat info {};
    if (name != nullptr && ::fstatat(dir, name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        info.st_dev == slot.dev.load() && info.st_ino == slot.ino.load()) {
      ::unlinkat(dir, name, 0);
    }
  }
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);  // at once, or in a handler once it returns
}

extern "C" void remove_and_end(int signal_number) {
  g_ending.store(signal_number);
  for (const LiveSlot& slot : g_live) {
    if (slot.mark.load() == k_creating) return;  // that thread ends the process
  }
  remove_live_and_end(signal_number);
}

// After a file's creation has ended: a signal that came meanwhile ends the
// process now, unless another thread is still creating one. That thread
// ends it once its file is known too; this one waits for the end, so that
// it starts nothing more (ended here, the other's new file would be left).
void end_if_signalled() {
  const int signal_number = g_ending.load();
  if (signal_number == 0) return;
  for (const LiveSlot& slot : g_live) {
    if (slot.mark.load() == k_creating) {
      for (;;) ::pause();
    }
  }
  remove_live_and_end(signal_number);
}

// Claims a free slot as "being created" for NAME in DIR: its index, or -1
// when all are taken (more files at once than k_most_live_files, which the
// workers' limit rules out).
int claim_slot(int dir, const char* name) {
  for (std::size_t i = 0; i < g_live.size(); ++i) {
    int expected = k_free;
    if (g_live[i].mark.compare_exchange_strong(expected, k_creating)) {
      g_live[i].dir.store(dir);
      g_live[i].name.store(name);
      if (g_ending.load() != 0) {
        // Signalled: nothing is created, and the slot says so before the
        // process ends.
        g_live[i].name.store(nullptr);
        g_live[i].mark.store(k_free);
        end_if_signalled();
      }
      return static_cast<int>(i);
    }
  }
  return -1;
}

// Whether the system lets this process name an unnamed file by its handle
// alone (a kernel of 6.10 or later, or the capability to search every
// folder); until it refuses once, it is asked.
std::atomic<bool> g_link_by_handle{true};

// Gives the unnamed file open on FD the name NAME in DIR by its handle: true
// when done; false with ERROR set when the link failed, or with ERROR 0 when
// the system refuses to link by handle, for the caller to link by the
// handle's name under /proc instead.
bool link_by_handle(int fd, int dir, const char* name, int& error) {
  error = 0;
  if (!g_link_by_handle.load(std::memory_order_relaxed)) return false;
  if (::linkat(fd, "", dir, name, AT_EMPTY_PATH) == 0) return true;
  // Refused, where the folder is known to be there: ENOENT.
  if (errno == ENOENT || errno == EPERM) {
    g_link_by_handle.store(false, std::memory_order_relaxed);
    return false;
  }
  error = errno;
  return false;
}

// Creates the file unnamed in the folder open on DIR, locks it and only
// then gives it NAME there, so that no other run ever sees it unlocked: the
// handle, or an invalid one with ERROR set (EEXIST: a file of that name is
// in the way; anything else: the file system cannot do this, so the caller
// creates the file by name).
Fd create_locked(FileOps& ops, int dir, const char* name, int& error) {
  Fd fd(ops.open(dir, ".", O_WRONLY | O_TMPFILE | O_CLOEXEC, S_IRUSR | S_IWUSR));
  if (!fd.valid()) {
    error = errno;
    return Fd();
  }
  (void)lock_without_waiting(ops, fd.get());
  if (link_by_handle(fd.get(), dir, name, error)) return fd;
  if (error != 0) return Fd();
  std::array<char, 32> path{};
  std::snprintf(path.data(), path.size(), "/proc/self/fd/%d", fd.get());
  if (::linkat(AT_FDCWD, path.data(), dir, name, AT_SYMLINK_FOLLOW) != 0) {
    error = errno;
    return Fd();
  }
  return fd;
}

}  // namespace

int FileOps::access(int dir, const char* name, int mode) { return ::faccessat(dir, name, mode, 0); }
int FileOps::open(int dir, const char* name, int flags, mode_t mode) {
  return ::openat(dir, name, flags, mode);
}
int FileOps::lstat(int dir, const char* name, struct stat* info) {
  return ::fstatat(dir, name, info, AT_SYMLINK_NOFOLLOW);
}
int FileOps::lock(int fd, int operation) { return ::flock(fd, operation); }
ssize_t FileOps::copy_range(int from, off_t* from_at, int to, std::size_t size) {
  return ::copy_file_range(from, from_at, to, nullptr, size, 0);
}
int FileOps::set_times(int fd, const timespec times[2]) { return ::futimens(fd, times); }
int FileOps::set_owner(int fd, uid_t owner, gid_t group) { return ::fchown(fd, owner, group); }
int FileOps::set_mode(int fd, mode_t mode) { return ::fchmod(fd, mode); }
int FileOps::set_xattr(int fd, const char* name, const void* value, std::size_t size) {
  return ::fsetxattr(fd, name, value, size, 0);
}
int FileOps::duplicate(int fd) { return ::dup(fd); }
int FileOps::rename(int dir, const char* from, const char* to) {
  return ::renameat(dir, from, dir, to);
}

FileOps& system_file_ops() {
  static FileOps ops;
  return ops;
}

Lock lock_without_waiting(FileOps& ops, int fd) {
  if (ops.lock(fd, LOCK_EX | LOCK_NB) == 0) return Lock::taken;
  // ENOLCK and EOPNOTSUPP where the file system keeps no locks; EBADF for
  // an exclusive lock on a read-only handle where flock is built on
  // byte-range locks (NFS).
  return errno == EWOULDBLOCK ? Lock::held : Lock::unsupported;
}

AtomicFile::~AtomicFile() {
  if (name_ == nullptr || done_) return;
  // Checked and removed while still open and locked, so that the name
  // cannot meanwhile have passed to another run's file.
  if (still_named()) ::unlinkat(dir_, name_, 0);
  forget();
  fd_.close();
}

AtomicFile::Create AtomicFile::create(int dir, const char* name, int& error) {
  const int slot = claim_slot(dir, name);
  if (slot < 0) {
    error = EMFILE;
    return Create::failed;
  }
  LiveSlot& live = g_live[static_cast<std::size_t>(slot)];
  const auto created = create_file(dir, name, error);
  if (created == Create::created) {
    live.dev.store(dev_);
    live.ino.store(ino_);
    live.mark.store(k_live);
    slot_ = slot;
  } else {
    live.name.store(nullptr);
    live.mark.store(k_free);
  }
  end_if_signalled();
  return created;
}

AtomicFile::Create AtomicFile::create_file(int dir, const char* name, int& error) {
  Fd fd = create_locked(ops_, dir, name, error);
  if (!fd.valid()) {
    if (error != EEXIST) {
      fd = Fd(ops_.open(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        S_IRUSR | S_IWUSR));
      if (!fd.valid()) error = errno;
      // Where no file can be made unnamed, another run may find this one
      // before it is locked: it may then delete it, which install() notices.
      if (fd.valid()) (void)lock_without_waiting(ops_, fd.get());
    }
    if (!fd.valid()) return error == EEXIST ? Create::exists : Create::failed;
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) {
    error = errno;
    return Create::failed;  // the guard knows no name yet; it stays behind
  }
  fd_ = std::move(fd);
  dir_ = dir;
  name_ = name;
  dev_ = info.st_dev;
  ino_ = info.st_ino;
  created_owner_ = info.st_uid;
  created_group_ = info.st_gid;
  return Create::created;
}

int remove_leftover(FileOps& ops, int dir, const char* name) {
  struct stat info {};
  if (ops.lstat(dir, name, &info) != 0) return errno == ENOENT ? 0 : errno;
  // Only a regular file can be another run's temporary file; its lock says
  // whether that run is still writing it.
  if (S_ISREG(info.st_mode)) {
    // Through a read-write handle where possible: an exclusive lock on NFS
    // needs one, and a read-only handle would find every leftover locked.
    constexpr int k_flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    Fd fd(ops.open(dir, name, O_RDWR | k_flags));
    if (!fd.valid()) fd = Fd(ops.open(dir, name, O_RDONLY | k_flags));
    if (fd.valid()) {
      if (lock_without_waiting(ops, fd.get()) == Lock::held) return EBUSY;
      // Between the look and the lock the name may have been given to a
      // fresh file, which is not a leftover.
      struct stat held {};
      if (::fstat(fd.get(), &held) != 0 || ops.lstat(dir, name, &info) != 0 ||
          !same_inode(info, held)) {
        return EBUSY;
      }
      // Removed while held open and locked, as the name still gives it.
      return ::unlinkat(dir, name, 0) == 0 ? 0 : errno;
    }
    // Gone meanwhile: whatever holds the name now is not the file seen.
    if (errno == ENOENT) return 0;
    // A file this process may not open (another user's) has no lock to
    // show; it is removed only while the name still gives the file seen.
    struct stat again {};
    if (ops.lstat(dir, name, &again) != 0) return errno == ENOENT ? 0 : errno;
    if (!same_inode(again, info)) return EBUSY;
  }
  return ::unlinkat(dir, name, 0) == 0 ? 0 : errno;
}

FinishResult AtomicFile::finish(const Attributes& attributes) {
  FinishResult result;
  const int fd = fd_.get();
  if (attributes.set_times && ops_.set_times(fd, attributes.times) != 0) result.times = errno;
  // A file this process created already has its own owner and group; any
  // other must be given the input's, or the file is not installed.
  if (attributes.owner != created_owner_ || attributes.group != created_group_) {
    if (ops_.set_owner(fd, attributes.owner, attributes.group) != 0) {
      result.ownership = errno;
      return result;
    }
  }
  if (attributes.source >= 0) {
    if (const int error = copy_xattrs_or_enomem(ops_, attributes.source, fd); error != 0) {
      result.xattrs = error;
      return result;
    }
  }
  if (ops_.set_mode(fd, attributes.mode) != 0) {
    result.mode = errno;
    return result;
  }
  // The system drops a set-group-ID bit it will not grant without a word.
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    result.mode = errno;
    return result;
  }
  if ((info.st_mode & 07777) != attributes.mode) {
    result.mode = EPERM;
    return result;
  }
  // Closing a second handle reports what closing the file would (NFS writes
  // back at close) and keeps the lock, which belongs to the open file.
  Fd second(ops_.duplicate(fd));
  result.flush = second.valid() ? second.close() : errno;
  return result;
}

int AtomicFile::install(const char* target) {
  // A file that took the temporary name meanwhile is not this run's result.
  if (!still_named()) return ESTALE;
  done_ = true;
  const int error = ops_.rename(dir_, name_, target) == 0 ? 0 : errno;
  forget();
  // Closed, and so unlocked, only now that the name no longer leads to it.
  fd_.close();
  return error;
}

bool AtomicFile::still_named() const {
  // The handle is open, so no other file can have been given its inode.
  struct stat by_name {};
  return ops_.lstat(dir_, name_, &by_name) == 0 && by_name.st_dev == dev_ &&
         by_name.st_ino == ino_;
}

void AtomicFile::forget() {
  if (slot_ < 0) return;
  LiveSlot& live = g_live[static_cast<std::size_t>(slot_)];
  live.mark.store(k_free);
  live.name.store(nullptr);
  slot_ = -1;
}

void remove_temporary_file_on_signals() {
  // Every signal whose default action ends the process, but those that a
  // fault of the process itself raises (SIGSEGV, SIGBUS, SIGFPE, SIGILL,
  // SIGSYS, SIGTRAP, SIGABRT), after which nothing it holds can be trusted;
  // and the real-time signals.
  constexpr std::array k_ending = {
    SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ, SIGXCPU, SIGALRM, SIGUSR1, SIGUSR2,
    SIGVTALRM, SIGPROF, SIGIO, SIGPWR,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
  };
  const auto for_each_ending = [&](auto&& act) {
    for (int signal_number : k_ending) act(signal_number);
    for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) {
      act(signal_number);
    }
  };
  struct sigaction action {};
  action.sa_handler = remove_and_end;
  sigemptyset(&action.sa_mask);
  for_each_ending([&](int signal_number) { sigaddset(&action.sa_mask, signal_number); });
  for_each_ending([&](int signal_number) {
    // A signal the caller's shell ignores stays ignored.
    struct sigaction before {};
    if (::sigaction(signal_number, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) return;
    ::sigaction(signal_number, &action, nullptr);
  });
}

bool ending_by_signal() { return g_ending.load() != 0; }

void stop_if_ending() {
  if (!ending_by_signal()) return;
  for (;;) ::pause();
}

}  // namespace common
