// A temporary file that takes another file's place in one rename, or is
// removed: the guard of an in-place rewrite.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include "common/fd.hpp"

namespace common {

// The calls that give the result its attributes and its place. Tests put
// failing ones in to show what a failed step does.
struct FileOps {
  int (*set_times)(int fd, const timespec times[2]);
  int (*set_owner)(int fd, uid_t owner, gid_t group);
  int (*set_mode)(int fd, mode_t mode);
  int (*rename)(const char* from, const char* to);
};
const FileOps& system_file_ops();

// What the result takes over from the file it replaces.
struct Attributes {
  bool set_times = false;
  timespec times[2] = {};  // access, modification
  uid_t owner = 0;
  gid_t group = 0;
  mode_t mode = 0;  // permission bits
};

// Each finishing step's result: 0 or its error number.
struct FinishResult {
  int times = 0;
  int owner = 0;  // the owner could not be set; the group was tried alone
  int mode = 0;
  int close = 0;
};

// Owns the temporary file from its creation on. Unless install() has been
// reached, the file is removed when the guard goes out of scope, but only
// while its name still holds this guard's file. While it is being written
// the file carries an exclusive lock, so that another run never deletes it
// as a leftover.
class AtomicFile {
 public:
  enum class Create { created, exists, failed };

  explicit AtomicFile(const FileOps& ops = system_file_ops()) : ops_(ops) {}
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  ~AtomicFile();

  // Creates NAME afresh (never through a link planted there), readable and
  // writable by its owner alone. NAME must stay valid while the guard
  // lives. `exists` says a file of that name is in the way.
  Create create(const char* name, int& error);

  // Deletes the file at NAME, which is in the way of create(): 0, or the
  // error number; EBUSY when it is the live temporary file of another run.
  static int remove_leftover(const char* name);

  int fd() const { return fd_.get(); }

  // Sets the times (when asked), the owner and the permission bits, then
  // closes the file, giving every step's result. A failed mode step skips
  // the close: the file is to be discarded.
  FinishResult finish(const Attributes& attributes);

  // Renames the file over TARGET: 0, the error number of the rename, or
  // ESTALE when the temporary name no longer holds this guard's file.
  // After a failed rename the file is kept: it holds the only result.
  int install(const char* target);

 private:
  bool still_named() const;
  void forget();

  const FileOps& ops_;
  Fd fd_;
  const char* name_ = nullptr;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  uid_t created_owner_ = 0;
  gid_t created_group_ = 0;
  bool done_ = false;
};

// On SIGINT, SIGTERM and SIGHUP: removes the live temporary file, then ends
// the process by the same signal with its default action.
void remove_temporary_file_on_signals();

}  // namespace common
