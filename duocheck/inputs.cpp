#include "duocheck/inputs.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "common/files.hpp"

namespace duocheck {
namespace {

bool is_directory(int fd) {
  struct stat info {};
  return fstat(fd, &info) == 0 && S_ISDIR(info.st_mode);
}

// A symbolic link is no regular file here: moving it could leave FILE2 a
// link that points nowhere.
bool is_regular(const char* name) {
  struct stat info {};
  return lstat(name, &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

bool exists(const char* name) { return access(name, F_OK) == 0; }

std::optional<common::Stream> open_input(const char* name) {
  // This platform lets a directory open for reading; it is no input.
  int error = 0;
  std::optional<common::Stream> stream =
      common::Stream::open(name, common::OpenMode::read_binary, error);
  if (stream && is_directory(stream->fd())) return std::nullopt;
  return stream;
}

MoveResult move_onto(const char* file1, const char* file2) {
  // Deleting FILE2 first would delete the only file when both names denote
  // it; rename also never leaves the name FILE2 empty when it fails.
  if (common::same_file(file1, file2)) return {MoveResult::Status::moved, 0};
  // Only a file is moved, and only onto a file: renaming over a device or a
  // FIFO would replace the node itself.
  if (!is_regular(file1) || !is_regular(file2)) return {MoveResult::Status::not_regular, 0};
  if (std::rename(file1, file2) != 0) return {MoveResult::Status::failed, errno};
  return {MoveResult::Status::moved, 0};
}

}  // namespace duocheck
