// Shared pieces of the reliability tests: CR NL texts and their converted
// form, and stopping eolmend in the middle of a conversion.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/mount.h>

#include <cstddef>
#include <cstdlib>
#include <string>

#include "tests/support/blackbox.hpp"

namespace reliability {

// About BYTES of numbered CR NL lines.
inline std::string crnl_text(std::size_t bytes) {
  std::string text;
  text.reserve(bytes + 64);
  for (std::size_t line = 0; text.size() < bytes; ++line) {
    text += "line " + std::to_string(line) + " of a text that crosses systems\r\n";
  }
  return text;
}

// TEXT as eolmend -rm leaves it.
inline std::string without_cr(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '\r') out.push_back(c);
  }
  return out;
}

// A folder in memory where a tmpfs can be mounted (as root), else on the
// disk: for the tests that write many large or small files.
class Scratch {
 public:
  explicit Scratch(const std::string& size)
      : fs_(dir_ / "mem", size), path_(fs_.mounted() ? dir_ / "mem" : dir_.path()) {}
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  blackbox::TempDir dir_;
  blackbox::TinyFilesystem fs_;
  std::string path_;
};

// A fresh ext4 file system in an image file, loop-mounted for the life of
// the object (root only): ext4 hands a freed inode number to the next new
// file at once, and keeps ACLs and extended attributes. When it cannot be
// made, mounted() is false and error() says why.
class Ext4Image {
 public:
  explicit Ext4Image(const std::string& size = "256M") {
    const std::string image = dir_ / "ext4.img";
    const std::string mount_point = dir_ / "mnt";
    if (geteuid() != 0) {
      error_ = "not root";
      return;
    }
    if (std::system(("truncate -s " + size + " '" + image + "' && mkfs.ext4 -q -F '" + image +
                     "' >/dev/null 2>&1")
                        .c_str()) != 0) {
      error_ = "mkfs.ext4 failed (is e2fsprogs installed?)";
      return;
    }
    ::mkdir(mount_point.c_str(), 0777);
    if (std::system(
            ("mount -o loop '" + image + "' '" + mount_point + "' >/dev/null 2>&1").c_str()) != 0) {
      error_ = "mount -o loop failed (no loop device here?)";
      return;
    }
    ::chmod(mount_point.c_str(), 01777);
    mounted_ = true;
    path_ = mount_point;
  }
  ~Ext4Image() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  }
  Ext4Image(const Ext4Image&) = delete;
  Ext4Image& operator=(const Ext4Image&) = delete;
  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  blackbox::TempDir dir_;
  bool mounted_ = false;
  std::string error_;
  std::string path_;
};

// True when the file at PATH holds exactly EXPECTED; read in pieces, for
// files of hundreds of MiB.
inline bool holds(const std::string& path, const std::string& expected) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string piece(1 << 20, '\0');
  std::size_t at = 0;
  bool same = true;
  for (;;) {
    const ssize_t got = ::read(fd, piece.data(), piece.size());
    if (got <= 0) {
      same = same && got == 0 && at == expected.size();
      break;
    }
    const auto n = static_cast<std::size_t>(got);
    if (at + n > expected.size() || expected.compare(at, n, piece.data(), n) != 0) {
      same = false;
      break;
    }
    at += n;
  }
  ::close(fd);
  return same;
}

inline off_t size_of(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 ? info.st_size : -1;
}

// Waits until RUN has created TEMP, then stops it there. True when it is
// stopped with TEMP shorter than FULL bytes, so still converting; false when
// it got further first (the caller starts again).
inline bool stop_while_writing(blackbox::Background& run, const std::string& temp, off_t full) {
  while (!blackbox::exists(temp)) {
    if (!run.running()) return false;
    sched_yield();
  }
  if (!run.stop()) return false;
  const off_t written = size_of(temp);
  return written >= 0 && written < full;
}

}  // namespace reliability
