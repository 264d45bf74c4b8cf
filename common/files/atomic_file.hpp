// A temporary file that takes another file's place in one rename, or is
// removed: the guard of an in-place rewrite.
#pragma once

#include <time.h>

#include <cstddef>

#include "common/files/file_ops.hpp"
#include "common/platform/fd.hpp"

namespace common {

// What the result takes over from the file it replaces.
struct Attributes {
  bool set_times = false;
  timespec times[2] = {};  // access, modification
  sys::UserId owner = 0;
  sys::GroupId group = 0;
  sys::FileMode mode = 0;  // permission bits
  int source = -1;         // the open file whose ACL and extended attributes carry over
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
  sys::DeviceId dev_ = 0;
  sys::InodeId ino_ = 0;
  sys::UserId created_owner_ = 0;
  sys::GroupId created_group_ = 0;
  int slot_ = -1;  // this file's place among the live files the signal handler removes
  bool done_ = false;
};

// Deletes the file NAME in the folder open on DIR, a leftover in the way of
// a temporary file: 0, or the error number; EBUSY when it is the live
// temporary file of another run (it holds a lock on it).
int remove_leftover(FileOps& ops, int dir, const char* name);

}  // namespace common
