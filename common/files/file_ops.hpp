// The file-system steps of an in-place rewrite, as one object that tests
// can fake step by step.
#pragma once

#include <time.h>

#include <cstddef>
#include <cstdint>

#include "common/platform/system.hpp"

namespace common {

using FileStat = sys::FileStat;

// The file-system calls of an in-place rewrite, each as the call it stands
// for (open gives a handle, the others 0 or -1 with errno set). A name is
// looked up in the folder open on DIR (sys::k_current_folder: the current
// one), so that every step of a file's cycle acts in the one folder its
// checks saw. Tests derive from it to fail or race one step, keeping what
// they need in the object. Each default is the platform's own call.
class FileOps {
 public:
  virtual ~FileOps() = default;
  virtual int access(int dir, const char* name, int mode);                         // as faccessat()
  virtual int open(int dir, const char* name, int flags, sys::FileMode mode = 0);  // as openat()
  virtual int lstat(int dir, const char* name, FileStat* info);  // never follows a link
  virtual int fstat(int fd, FileStat* info);
  virtual int lock(int fd);  // an exclusive lock without waiting
  // A new file NAME in DIR, locked (sys::create_new_file).
  virtual int create_new(int dir, const char* name);
  // Clears what create_new() marked, just before the rename (sys::keep_new_file).
  virtual int keep_new(int fd);
  // As copy_file_range() from FROM at *FROM_AT (advanced) to TO's offset.
  virtual std::ptrdiff_t copy_range(int from, std::int64_t* from_at, int to, std::size_t size);
  virtual int set_times(int fd, const timespec times[2]);  // none: the current time
  virtual int set_owner(int fd, sys::UserId owner, sys::GroupId group);
  virtual int set_mode(int fd, sys::FileMode mode);
  virtual int set_xattr(int fd, const char* name, const void* value, std::size_t size);
  virtual int duplicate(int fd);  // as dup()
  virtual int remove(int dir, const char* name);
  virtual int rename(int dir, const char* from, const char* to);  // both in DIR
};
FileOps& system_file_ops();

// What an attempt at an exclusive lock without waiting found.
enum class Lock {
  taken,        // this handle holds it now
  held,         // another handle holds a lock on the file
  unsupported,  // the file system refuses locks here: go on without
};
Lock lock_without_waiting(FileOps& ops, int fd);

}  // namespace common
