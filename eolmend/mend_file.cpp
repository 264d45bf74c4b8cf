#include "eolmend/mend_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

#include "common/args.hpp"
#include "common/stream.hpp"
#include "eolmend/messages.hpp"

namespace eolmend {
namespace {

// Reads a plain handle a whole block at a time.
class FdReader final : public ByteReader {
 public:
  explicit FdReader(int fd) : fd_(fd) {}
  Result read(std::span<std::uint8_t> block) override {
    std::size_t got = 0;
    while (got < block.size()) {
      const ssize_t n = ::read(fd_, block.data() + got, block.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return {got, errno};
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    return {got, 0};
  }

 private:
  int fd_;
};

class FdWriter final : public ByteWriter {
 public:
  explicit FdWriter(int fd) : fd_(fd) {}
  int write(std::span<const std::uint8_t> bytes) override {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno;
      if (n == 0) return EIO;
      done += static_cast<std::size_t>(n);
    }
    return 0;
  }

 private:
  int fd_;
};

// A plain handle closed when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { close(); }
  int get() const { return fd_; }
  // Gives 0, or the error number of a failed close.
  int close() {
    if (fd_ < 0) return 0;
    const int rc = ::close(std::exchange(fd_, -1));
    return rc == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

// Owns the temporary file from its creation on: unless install() has run,
// it is closed and deleted when the guard goes out of scope.
class TempFile {
 public:
  TempFile(int fd, const char* name) : fd_(fd), name_(name) {}
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    if (!kept_) {
      fd_.close();
      ::unlink(name_);
    }
  }
  int fd() const { return fd_.get(); }

  // Gives the result the input's times (unless told not to), owner and
  // permission bits, in that order, then closes it. Gives 0, or the error
  // number of a failed close: the data may then not all be on disk.
  int finish(const struct stat& input, const Options& options) {
    if (options.preserve_time) {
      // Whole seconds; the increment moves the modification time only.
      const timespec times[2] = {
          {input.st_atim.tv_sec, 0},
          {input.st_mtim.tv_sec + options.time_increment, 0},
      };
      (void)::futimens(fd_.get(), times);
    }
    // The owner carries over where the process may set it; failing that,
    // at least the group.
    if (::fchown(fd_.get(), input.st_uid, input.st_gid) != 0) {
      (void)!::fchown(fd_.get(), static_cast<uid_t>(-1), input.st_gid);
    }
    (void)::fchmod(fd_.get(), input.st_mode & 07777);
    return fd_.close();
  }

  // Renames the result over TARGET in one step. Whether or not that works,
  // the file is kept: after a failure it holds the only converted copy.
  int install(const char* target) {
    kept_ = true;
    return ::rename(name_, target) == 0 ? 0 : errno;
  }

 private:
  Fd fd_;
  const char* name_;
  bool kept_ = false;
};

// The system-error line for a name that is not a regular file.
void report_not_regular(const char* name, mode_t mode) {
  if (S_ISDIR(mode)) {
    common::report_system_error(name, EISDIR);
  } else {
    common::std_err().print(k_msg_not_regular, {name});
  }
}

}  // namespace

FileMender::FileMender(const Options& options)
    : options_(options), converter_(options.convert, {common::std_out(), common::std_err()}) {}

bool FileMender::form_temp_name(std::string_view name) {
  if (name.empty() || name.size() >= temp_name_.size()) return false;
  std::memcpy(temp_name_.data(), name.data(), name.size());
  temp_name_[name.size() - 1] = '+';
  temp_name_[name.size()] = '\0';
  return true;
}

void FileMender::mend(const char* name) {
  common::Stream& err = common::std_err();
  const std::string_view name_text = name;

  if (::access(name, R_OK | W_OK) != 0) {
    err.print(k_msg_skip_access, {name});
    return;
  }
  if (name_text.ends_with('+')) {
    err.print(k_msg_skip_plus, {name});
    return;
  }
  // Only a regular file is converted: a link would be replaced by a copy,
  // and opening a FIFO or a device could block or act on the device.
  struct stat info {};
  if (::lstat(name, &info) != 0) {
    common::report_system_error(name, errno);
    err.print(k_msg_skip_cannot_open, {name});
    return;
  }
  if (S_ISLNK(info.st_mode)) {
    err.print(k_msg_skip_symlink, {name});
    return;
  }
  if (!S_ISREG(info.st_mode)) {
    report_not_regular(name, info.st_mode);
    err.print(k_msg_skip_cannot_open, {name});
    return;
  }
  if (!form_temp_name(name_text)) {
    // Longer than any path the system accepts; access() has refused it already.
    err.print(k_msg_skip_access, {name});
    return;
  }
  const char* const temp_name = temp_name_.data();

  struct stat temp_info {};
  if (::lstat(temp_name, &temp_info) == 0) {
    if (options_.safe) {
      err.print(k_msg_skip_existing_temp, {temp_name});
      return;
    }
    if (::unlink(temp_name) != 0) {
      err.print(k_msg_skip_cannot_delete, {temp_name});
      return;
    }
  }

  Fd input(::open(name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (input.get() < 0) {
    common::report_system_error(name, errno);
    err.print(k_msg_skip_cannot_open, {name});
    return;
  }
  // The times and attributes come from the file as it was before this run
  // read it, and the name must still be the regular file checked above.
  if (::fstat(input.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    report_not_regular(name, info.st_mode);
    err.print(k_msg_skip_cannot_open, {name});
    return;
  }

  // Created afresh and private until the input's permission bits are set.
  const int temp_fd =
      ::open(temp_name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (temp_fd < 0) {
    common::report_system_error(temp_name, errno);
    err.print(k_msg_skip_cannot_open_output, {temp_name});
    return;
  }
  TempFile temp(temp_fd, temp_name);

  FdReader reader(input.get());
  FdWriter writer(temp.fd());
  const RunResult result = converter_.run(reader, writer, name_text);
  input.close();
  switch (result.outcome) {
    case Outcome::binary_stop:
      return;
    case Outcome::read_failed:
      err.print(k_msg_skip_read_error, {name, std::strerror(result.error)});
      return;
    case Outcome::write_failed:
      err.print(k_msg_skip_write_error, {name, std::strerror(result.error)});
      return;
    case Outcome::completed:
      break;
  }
  if (const int error = temp.finish(info, options_); error != 0) {
    err.print(k_msg_skip_write_error, {name, std::strerror(error)});
    return;
  }

  if (options_.convert.verbosity == 1) {
    common::std_out().print(k_report_name, {name});
  } else if (options_.convert.verbosity == 2) {
    common::std_out().print(k_report_lines, {name, result.line_count});
  }

  if (const int error = temp.install(name); error != 0) {
    common::report_system_error(name, error);
    err.print(k_msg_skip_not_replaced, {name, temp_name});
  }
}

}  // namespace eolmend
