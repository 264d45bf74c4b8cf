/*
 * Tells whether names or descriptors lead to one file by device and inode; a failed stat call
 * gives false.
 */
#include "common/files/files.hpp"

#include "common/platform/system.hpp"

namespace common {

bool same_inode(const sys::FileStat& one, const sys::FileStat& other) {
  return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

bool names_regular_file(const char* name, int fd) {
  sys::FileStat by_name{};
  sys::FileStat by_fd{};
  // One type check is enough, since equal inodes on one device are one file.
  return sys::stat_name(name, &by_name) == 0 && sys::fstat(fd, &by_fd) == 0 &&
         S_ISREG(by_fd.st_mode) && same_inode(by_name, by_fd);
}

bool same_regular_file(int first, int second) {
  sys::FileStat a{};
  sys::FileStat b{};
  // Two descriptors on one pipe give false here.
  return sys::fstat(first, &a) == 0 && sys::fstat(second, &b) == 0 && S_ISREG(a.st_mode) &&
         same_inode(a, b);
}

}  // namespace common
