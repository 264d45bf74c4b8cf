// Small pieces shared by the fuzz targets: capture of what a stream or a
// writer receives, and a check that aborts with a readable reason, so that
// libFuzzer records the input as a crash.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "common/streams/stream.hpp"
#include "tests/support/fakes.hpp"

namespace fuzz {

// The handle on which a broken property is reported: standard error,
// unless a target has moved that elsewhere for a while.
inline int& check_handle() {
  static int handle = STDERR_FILENO;
  return handle;
}
inline void set_check_handle(int fd) { check_handle() = fd; }

// Fails the run when CONDITION is false, naming the property broken.
inline void check(bool condition, const char* property) {
  if (condition) return;
  dprintf(check_handle(), "property broken: %s\n", property);
  std::abort();
}

inline std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// An in-memory file, emptied by clear() and read back by text().
class MemoryFile {
 public:
  MemoryFile() : fd_(memfd_create("fuzz", 0)) { check(fd_ >= 0, "memfd_create works"); }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;
  ~MemoryFile() { ::close(fd_); }
  int fd() const { return fd_; }
  void clear() {
    check(ftruncate(fd_, 0) == 0 && lseek(fd_, 0, SEEK_SET) == 0, "memory file can be emptied");
  }
  std::string text() const {
    const off_t size = lseek(fd_, 0, SEEK_END);
    std::string out(static_cast<std::size_t>(size), '\0');
    check(pread(fd_, out.data(), out.size(), 0) == size, "memory file can be read back");
    return out;
  }

 private:
  int fd_;
};

// A text-mode stream into a memory file, like the standard streams.
class CapturedStream {
 public:
  CapturedStream()
      : stream_(common::StreamWriter::borrow(file_.fd(), common::Translation::text,
                                             common::Buffering::full, buffer_)) {}
  common::StreamWriter& stream() { return stream_; }
  void clear() {
    stream_.flush();
    file_.clear();
  }
  std::string text() {
    stream_.flush();
    return file_.text();
  }

 private:
  MemoryFile file_;
  std::array<std::uint8_t, 4096> buffer_{};
  common::StreamWriter stream_;
};

// Collects every byte written to it.
using StringWriter = fakes::MemorySink;

}  // namespace fuzz
