// A temporary file that takes another file's place in one rename, or is
// removed: the guard of an in-place rewrite.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <cstddef>

#include "common/fd.hpp"

namespace common {

// The file-system calls of an in-place rewrite, each as the call it stands
// for (open gives a handle, the others 0 or -1 with errno set). A name is
// looked up in the folder open on DIR (AT_FDCWD: the current one), so that
// every step of a file's cycle acts in the one folder its checks saw. Tests
// derive from it to fail or race one step, keeping what they need in the
// object.
class FileOps {
 public:
  virtual ~FileOps() = default;
  virtual int access(int dir, const char* name, int mode);         // as faccessat()
  virtual int open(int dir, const char* name, int flags, mode_t mode = 0);  // as openat()
  virtual int lstat(int dir, const char* name, struct stat* info);  // never follows a link
  virtual int lock(int fd, int operation);                          // as flock()
  // As copy_file_range() from FROM at *FROM_AT (advanced) to TO's offset.
  virtual ssize_t copy_range(int from, off_t* from_at, int to, std::size_t size);
  virtual int set_times(int fd, const timespec times[2]);  // none: the current time
  virtual int set_owner(int fd, uid_t owner, gid_t group);
  virtual int set_mode(int fd, mode_t mode);
  virtual int set_xattr(int fd, const char* name, const void* value, std::size_t size);
  virtual int duplicate(int fd);  // as dup()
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

// What the result takes over from the file it replaces.
struct Attributes {
  bool set_times = false;
  timespec times[2] = {};  // access, modification
  uid_t owner = 0;
  gid_t group = 0;
  mode_t mode = 0;  // permission bits
  int source = -1;  // the open file whose ACL and extended attributes carry over
};

// Each finishing step's result: 0 or its error number. Only a failed times
// step leaves the file fit to install.
struct FinishResult {
  int times = 0;
  int ownership = 0;  // owner and group
  int xattrs = 0;     // ACL and extended attributes
  int mode = 0;
  int flush = 0;  // a write error the file system reports only at close
};

// Owns the temporary file from its creation on. Unless install() has been
// reached, the file is removed when the guard goes out of scope, but only
// while its name still holds this guard's file. The file stays open, with
// an exclusive lock, until it has taken its place or been removed: another
// run never deletes it as a leftover, and its inode number cannot pass to
// a new file under the same name meanwhile.
class AtomicFile {
 public:
  enum class Create { created, exists, failed };

  explicit AtomicFile(FileOps& ops = system_file_ops()) : ops_(ops) {}
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  ~AtomicFile();

  // Creates NAME in the folder open on DIR afresh (never through a link
  // planted there), readable and writable by its owner alone. NAME and DIR
  // must stay valid while the guard lives. `exists` says a file of that
  // name is in the way.
  Create create(int dir, const char* name, int& error);

  int fd() const { return fd_.get(); }

  // Sets the times (when asked), then the owner and group, the ACL and
  // extended attributes, and the permission bits, and makes the file
  // system report any write error it held back, giving every step's
  // result. After a failed step past the times the rest are not tried:
  // the file is to be discarded.
  FinishResult finish(const Attributes& attributes);

  // Renames the file over TARGET, in its own folder: 0, the error number of
  // the rename, or ESTALE when the temporary name no longer holds this
  // guard's file. After a failed rename the file is kept: it holds the only
  // result.
  int install(const char* target);

 private:
  Create create_file(int dir, const char* name, int& error);
  bool still_named() const;
  void forget();

  FileOps& ops_;
  Fd fd_;
  int dir_ = -1;
  const char* name_ = nullptr;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  uid_t created_owner_ = 0;
  gid_t created_group_ = 0;
  int slot_ = -1;  // this file's place among the live files the signal handler removes
  bool done_ = false;
};

// Deletes the file NAME in the folder open on DIR, a leftover in the way of
// a temporary file: 0, or the error number; EBUSY when it is the live
// temporary file of another run (it holds a lock on it).
int remove_leftover(FileOps& ops, int dir, const char* name);

// The most temporary files that may be live at once in a process: one for
// each file being converted.
inline constexpr std::size_t k_most_live_files = 1024;

// On every signal whose default action ends the process and that a program
// can catch (SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ, SIGALRM, ...):
// removes every live temporary file (those of every thread), then ends the
// process by the same signal with its default action. A signal that the
// caller left ignored stays ignored.
void remove_temporary_file_on_signals();

// True once such a signal has been caught: the process is ending, and
// nothing more is to be said about any file.
bool ending_by_signal();

// Where a thread would print about a file: once a signal has been caught it
// prints nothing and waits for the end of the process (which the thread
// that caught the signal, or one still creating a file, brings about).
void stop_if_ending();

}  // namespace common
