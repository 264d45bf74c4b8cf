/*
 * Passes each file-system step straight to the platform layer and adds one decision of its own,
 * how a failed lock is read. The members do nothing after the platform call, so errno reaches the
 * caller as that call left it. An override has to set errno on failure too, since callers such as
 * lock_without_waiting read it.
 */
#include "common/files/file_ops.hpp"

#include <cerrno>

namespace common {

int FileOps::access(int dir, const char* name, int mode) { return sys::access_at(dir, name, mode); }
int FileOps::open(int dir, const char* name, int flags, sys::FileMode mode) {
  return sys::open_at(dir, name, flags, mode);
}
int FileOps::lstat(int dir, const char* name, FileStat* info) {
  return sys::lstat_at(dir, name, info);
}
int FileOps::fstat(int fd, FileStat* info) { return sys::fstat(fd, info); }
int FileOps::lock(int fd) { return sys::lock_exclusive(fd); }
int FileOps::create_new(int dir, const char* name) { return sys::create_new_file(dir, name); }
int FileOps::keep_new(int fd) { return sys::keep_new_file(fd); }
std::ptrdiff_t FileOps::copy_range(int from, std::int64_t* from_at, int to, std::size_t size) {
  return sys::copy_range(from, from_at, to, size);
}
int FileOps::set_times(int fd, const timespec times[2]) { return sys::set_times(fd, times); }
int FileOps::set_owner(int fd, sys::UserId owner, sys::GroupId group) {
  return sys::set_owner(fd, owner, group);
}
int FileOps::set_mode(int fd, sys::FileMode mode) { return sys::set_mode(fd, mode); }
int FileOps::set_xattr(int fd, const char* name, const void* value, std::size_t size) {
  return sys::set_xattr(fd, name, value, size);
}
int FileOps::duplicate(int fd) { return sys::duplicate(fd); }
int FileOps::remove(int dir, const char* name) { return sys::remove_at(dir, name); }
int FileOps::rename(int dir, const char* from, const char* to) {
  return sys::rename_at(dir, from, to);
}

// Built on the first call and shared by every caller after that; it has no data members, so
// sharing it carries nothing from one file to the next.
FileOps& system_file_ops() {
  static FileOps ops;
  return ops;
}

Lock lock_without_waiting(FileOps& ops, int fd) {
  if (ops.lock(fd) == 0) return Lock::taken;
  // ENOLCK and EOPNOTSUPP where the file system keeps no locks; EBADF for
  // an exclusive lock on a read-only handle where flock is built on
  // byte-range locks (NFS).
  return errno == EWOULDBLOCK ? Lock::held : Lock::unsupported;
}

}  // namespace common
