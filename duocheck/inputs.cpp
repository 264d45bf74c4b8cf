#include "duocheck/inputs.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>

#include "common/files.hpp"

namespace duocheck {
namespace {

bool is_directory(int fd) {
  struct stat info {};
  return fstat(fd, &info) == 0 && S_ISDIR(info.st_mode);
}

// Why NAME may not take part in the move, where the file compared under it
// is open on FD; nullopt when it may. The handle is still open, so the
// file's inode number cannot have been given to a newcomer.
std::optional<MoveResult> refusal(const char* name, int fd) {
  struct stat by_name {};
  struct stat by_fd {};
  if (lstat(name, &by_name) != 0) return MoveResult{MoveResult::Status::failed, errno};
  // A symbolic link is no regular file here: moving it could leave FILE2 a
  // link that points nowhere.
  if (!S_ISREG(by_name.st_mode)) return MoveResult{MoveResult::Status::not_regular};
  if (fstat(fd, &by_fd) != 0) return MoveResult{MoveResult::Status::failed, errno};
  if (!common::same_inode(by_name, by_fd)) {
    return MoveResult{MoveResult::Status::not_compared, 0, name};
  }
  return std::nullopt;
}

}  // namespace

bool exists(const char* name) { return access(name, F_OK) == 0; }

std::optional<common::StreamReader> open_input(const char* name) {
  // This platform lets a directory open for reading; it is no input.
  int error = 0;
  std::optional<common::StreamReader> stream =
      common::StreamReader::open(name, common::OpenMode::read_binary, error);
  if (stream && is_directory(stream->fd())) return std::nullopt;
  return stream;
}

MoveResult move_onto(const char* file1, const char* file2, const Inputs& inputs) {
  // Deleting FILE2 first would delete the only file when both names denote
  // it; rename also never leaves the name FILE2 empty when it fails.
  struct stat first {};
  struct stat second {};
  if (fstat(inputs.file1.fd(), &first) == 0 && fstat(inputs.file2.fd(), &second) == 0 &&
      common::same_inode(first, second)) {
    return {MoveResult::Status::moved};
  }
  // Only a file is moved, and only onto a file: renaming over a device or a
  // FIFO would replace the node itself.
  if (auto refused = refusal(file1, inputs.file1.fd())) return *refused;
  if (auto refused = refusal(file2, inputs.file2.fd())) return *refused;
  if (std::rename(file1, file2) != 0) return {MoveResult::Status::failed, errno};
  return {MoveResult::Status::moved};
}

}  // namespace duocheck
