#include "duocheck/inputs.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "common/files.hpp"

namespace duocheck {
namespace {

bool is_regular(const char* name) {
  struct stat info {};
  return stat(name, &info) == 0 && S_ISREG(info.st_mode);
}

bool is_regular(int fd) {
  struct stat info {};
  return fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

bool exists(const char* name) { return access(name, F_OK) == 0; }

std::optional<common::Stream> open_input(const char* name) {
  // Asked before the open, which would wait for a writer on a FIFO; asked
  // again of the open handle, in case the name changed in between.
  if (!is_regular(name)) return std::nullopt;
  int error = 0;
  std::optional<common::Stream> stream = common::Stream::open(name, "rb", error);
  if (stream && !is_regular(stream->fd())) return std::nullopt;
  return stream;
}

MoveResult move_onto(const char* file1, const char* file2) {
  // Deleting FILE2 first would delete the only file when both names denote
  // it; rename also never leaves the name FILE2 empty when it fails.
  if (common::same_file(file1, file2)) return {true, 0};
  if (std::rename(file1, file2) != 0) return {false, errno};
  return {true, 0};
}

}  // namespace duocheck
