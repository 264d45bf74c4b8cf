/*
 * Answers identity questions from stat results alone; a stat that fails, as for a name that does
 * not exist, gives false rather than an error.
 */
#include "common/files.hpp"

#include <sys/stat.h>

namespace common {

bool same_inode(const struct stat& one, const struct stat& other) {
  return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

bool names_regular_file(const char* name, int fd) {
  struct stat by_name {};
  struct stat by_fd {};
  return stat(name, &by_name) == 0 && fstat(fd, &by_fd) == 0 && S_ISREG(by_fd.st_mode) &&
         same_inode(by_name, by_fd);
}

bool same_regular_file(int first, int second) {
  struct stat a {};
  struct stat b {};
  // A's type is enough to check: one inode has one type.
  return fstat(first, &a) == 0 && fstat(second, &b) == 0 && S_ISREG(a.st_mode) && same_inode(a, b);
}

}  // namespace common
