#include "common/files/atomic_file.hpp"

#include <cerrno>

#include "common/files/carry_over.hpp"
#include "common/files/files.hpp"
#include "common/files/live_files.hpp"

namespace common {

AtomicFile::~AtomicFile() {
  if (name_ == nullptr || done_) return;
  // Checked and removed while still open and locked, so that the name
  // cannot meanwhile have passed to another run's file.
  if (still_named()) ops_.remove(dir_, name_);
  forget();
  fd_.close();
}

AtomicFile::Create AtomicFile::create(int dir, const char* name, int& error) {
  const int slot = claim_live_slot(dir, name);
  if (slot < 0) {
    error = EMFILE;
    return Create::failed;
  }
  const auto created = create_file(dir, name, error);
  if (created == Create::created) {
    mark_live(slot, dev_, ino_);
    slot_ = slot;
  } else {
    free_live_slot(slot);
  }
  end_if_interrupted();
  return created;
}

AtomicFile::Create AtomicFile::create_file(int dir, const char* name, int& error) {
  Fd fd(ops_.create_new(dir, name));
  if (!fd.valid()) {
    error = errno;
    return error == EEXIST ? Create::exists : Create::failed;
  }
  FileStat info{};
  if (ops_.fstat(fd.get(), &info) != 0) {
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
  FileStat info{};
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
      FileStat held{};
      if (ops.fstat(fd.get(), &held) != 0 || ops.lstat(dir, name, &info) != 0 ||
          !same_inode(info, held)) {
        return EBUSY;
      }
      // Removed while held open and locked, as the name still gives it.
      return ops.remove(dir, name) == 0 ? 0 : errno;
    }
    // Gone meanwhile: whatever holds the name now is not the file seen.
    if (errno == ENOENT) return 0;
    // A file this process may not open (another user's) has no lock to
    // show; it is removed only while the name still gives the file seen.
    FileStat again{};
    if (ops.lstat(dir, name, &again) != 0) return errno == ENOENT ? 0 : errno;
    if (!same_inode(again, info)) return EBUSY;
  }
  return ops.remove(dir, name) == 0 ? 0 : errno;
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
    if (const int error = copy_xattrs(ops_, attributes.source, fd); error != 0) {
      result.xattrs = error;
      return result;
    }
  }
  if (ops_.set_mode(fd, attributes.mode) != 0) {
    result.mode = errno;
    return result;
  }
  // The system drops a set-group-ID bit it will not grant without a word.
  FileStat info{};
  if (ops_.fstat(fd, &info) != 0) {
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
  // Marked to vanish with the process where the platform can: kept now.
  const int error =
      ops_.keep_new(fd_.get()) == 0 && ops_.rename(dir_, name_, target) == 0 ? 0 : errno;
  forget();
  // Closed, and so unlocked, only now that the name no longer leads to it.
  fd_.close();
  return error;
}

bool AtomicFile::still_named() const {
  // The handle is open, so no other file can have been given its inode.
  FileStat by_name{};
  return ops_.lstat(dir_, name_, &by_name) == 0 && by_name.st_dev == dev_ && by_name.st_ino == ino_;
}

void AtomicFile::forget() {
  if (slot_ < 0) return;
  free_live_slot(slot_);
  slot_ = -1;
}

}  // namespace common
