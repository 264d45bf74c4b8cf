#include "eolmend/mend_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

#include "common/args.hpp"
#include "common/atomic_file.hpp"
#include "common/fd.hpp"
#include "common/fd_io.hpp"
#include "common/files.hpp"
#include "common/stream.hpp"
#include "eolmend/messages.hpp"

namespace eolmend {
namespace {

// Writes to the temporary file, and starts the write-back of every few MiB
// at once, so that little is left for the rename to force to the disk.
class WriteBackSink final : public common::ByteSink {
 public:
  explicit WriteBackSink(int fd) : fd_(fd), sink_(fd) {}

  int write_all(std::span<const std::uint8_t> bytes) override {
    if (const int error = sink_.write_all(bytes); error != 0) return error;
    written_ += static_cast<off_t>(bytes.size());
    if (written_ - started_ >= k_write_back) {
      // Only a start: the bytes are in the file whether it works or not.
      (void)::sync_file_range(fd_, started_, written_ - started_, SYNC_FILE_RANGE_WRITE);
      started_ = written_;
    }
    return 0;
  }

 private:
  static constexpr off_t k_write_back = off_t{4} << 20;
  int fd_;
  common::FdSink sink_;
  off_t written_ = 0;  // bytes written
  off_t started_ = 0;  // of them, those whose write-back has been started
};

// True when NAME still denotes the file described by INFO.
bool still_names(const char* name, const struct stat& info) {
  struct stat now {};
  return ::stat(name, &now) == 0 && common::same_inode(now, info);
}

// True when NAME still denotes the file described by INFO, with the same
// size and modification time.
bool unchanged(const char* name, const struct stat& info) {
  struct stat now {};
  return ::stat(name, &now) == 0 && common::same_inode(now, info) && now.st_size == info.st_size &&
         now.st_mtim.tv_sec == info.st_mtim.tv_sec && now.st_mtim.tv_nsec == info.st_mtim.tv_nsec;
}

// The system-error line for a name that is not a regular file.
void report_not_regular(const char* name, mode_t mode) {
  if (S_ISDIR(mode)) {
    common::report_system_error(name, EISDIR);
  } else {
    common::std_err().print(k_msg_not_regular, {name});
  }
}

}  // namespace

FileMender::FileMender(const Options& options, const common::FileOps& ops)
    : options_(options),
      ops_(ops),
      converter_(options.convert, {common::std_out(), common::std_err()}) {}

bool FileMender::form_temp_name(std::string_view name) {
  if (name.empty() || name.size() >= temp_name_.size()) return false;
  std::memcpy(temp_name_.data(), name.data(), name.size());
  temp_name_[name.size() - 1] = '+';
  temp_name_[name.size()] = '\0';
  return true;
}

void FileMender::mend(const char* name) {
  // A concurrent run may replace the file between this one's open and its
  // lock; the cycle then starts again on what the name now holds.
  for (int attempt = 0; attempt < k_attempts; ++attempt) {
    if (mend_once(name) != Pass::retry) return;
  }
  common::std_err().print(k_msg_skip_changed, {name});
}

FileMender::Pass FileMender::mend_once(const char* name) {
  common::Stream& err = common::std_err();
  const std::string_view name_text = name;

  if (::access(name, R_OK | W_OK) != 0) {
    err.print(k_msg_skip_access, {name});
    return Pass::done;
  }
  if (name_text.ends_with('+')) {
    err.print(k_msg_skip_plus, {name});
    return Pass::done;
  }
  // Only a regular file is converted: a link would be replaced by a copy,
  // and opening a FIFO or a device could block or act on the device.
  struct stat info {};
  if (::lstat(name, &info) != 0) {
    common::report_system_error(name, errno);
    err.print(k_msg_skip_cannot_open, {name});
    return Pass::done;
  }
  if (S_ISLNK(info.st_mode)) {
    err.print(k_msg_skip_symlink, {name});
    return Pass::done;
  }
  if (!S_ISREG(info.st_mode)) {
    report_not_regular(name, info.st_mode);
    err.print(k_msg_skip_cannot_open, {name});
    return Pass::done;
  }
  if (!form_temp_name(name_text)) {
    // Longer than any path the system accepts; access() has refused it already.
    err.print(k_msg_skip_access, {name});
    return Pass::done;
  }
  const char* const temp_name = temp_name_.data();

  common::Fd input(::open(name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!input.valid()) {
    common::report_system_error(name, errno);
    err.print(k_msg_skip_cannot_open, {name});
    return Pass::done;
  }
  // The lock is held until this run's result has taken the name; a run
  // that finds it held leaves the file to the run that holds it.
  if (common::lock_without_waiting(ops_, input.get()) == common::Lock::held) {
    err.print(k_msg_skip_locked, {name});
    return Pass::done;
  }
  // The times and attributes come from the file as it was before this run
  // read it, and the name must still be the regular file checked above.
  if (::fstat(input.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    report_not_regular(name, info.st_mode);
    err.print(k_msg_skip_cannot_open, {name});
    return Pass::done;
  }
  if (!still_names(name, info)) return Pass::retry;

  common::AtomicFile temp(ops_);
  int create_error = 0;
  common::AtomicFile::Create created = temp.create(temp_name, create_error);
  if (created == common::AtomicFile::Create::exists && options_.safe) {
    err.print(k_msg_skip_existing_temp, {temp_name});
    return Pass::done;
  }
  // A run on a neighbour that shares the temporary name may create it again
  // between the deletion and the creation; its file is then live.
  for (int tries = 0; created == common::AtomicFile::Create::exists && tries < 2; ++tries) {
    if (temp.remove_leftover(temp_name) != 0) {
      err.print(k_msg_skip_cannot_delete, {temp_name});
      return Pass::done;
    }
    created = temp.create(temp_name, create_error);
  }
  if (created != common::AtomicFile::Create::created) {
    common::report_system_error(temp_name, create_error);
    err.print(k_msg_skip_cannot_open_output, {temp_name});
    return Pass::done;
  }

  common::FdSource source(input.get(), input_block_, info.st_size, k_block_size);
  WriteBackSink sink(temp.fd());
  const RunResult result = converter_.run(source, sink, name_text);
  switch (result.outcome) {
    case RunEnd::binary_stop:
      return Pass::done;
    case RunEnd::read_failed:
      err.print(k_msg_skip_read_error, {name, std::strerror(result.error)});
      return Pass::done;
    case RunEnd::write_failed:
      err.print(k_msg_skip_write_error, {name, std::strerror(result.error)});
      return Pass::done;
    case RunEnd::completed:
      break;
  }

  const common::FinishResult finished = temp.finish(attributes_of(info, input.get()));
  if (finished.times != 0) err.print(k_msg_times_not_kept, {name, std::strerror(finished.times)});
  if (finished.ownership != 0) {
    err.print(k_msg_skip_ownership, {name, std::strerror(finished.ownership)});
    return Pass::done;
  }
  if (finished.xattrs != 0) {
    err.print(k_msg_skip_xattrs, {name, std::strerror(finished.xattrs)});
    return Pass::done;
  }
  if (finished.mode != 0) {
    err.print(k_msg_skip_mode, {name, std::strerror(finished.mode)});
    return Pass::done;
  }
  if (finished.flush != 0) {
    err.print(k_msg_skip_write_error, {name, std::strerror(finished.flush)});
    return Pass::done;
  }
  // What another process wrote to the file meanwhile is not in the result.
  if (!unchanged(name, info)) {
    err.print(k_msg_skip_changed, {name});
    return Pass::done;
  }

  if (options_.convert.verbosity == 1) {
    common::std_out().print(k_report_name, {name});
  } else if (options_.convert.verbosity == 2) {
    common::std_out().print(k_report_lines, {name, result.line_count});
  }

  if (const int error = temp.install(name); error == ESTALE) {
    err.print(k_msg_skip_temp_replaced, {name, temp_name});
  } else if (error != 0) {
    common::report_system_error(name, error);
    err.print(k_msg_skip_not_replaced, {name, temp_name});
  }
  return Pass::done;
}

common::Attributes FileMender::attributes_of(const struct stat& input, int input_fd) const {
  common::Attributes attributes;
  attributes.set_times = options_.preserve_time;
  // Whole seconds; the increment moves the modification time only.
  attributes.times[0] = {input.st_atim.tv_sec, 0};
  attributes.times[1] = {input.st_mtim.tv_sec + options_.time_increment, 0};
  attributes.owner = input.st_uid;
  attributes.group = input.st_gid;
  attributes.mode = input.st_mode & 07777;
  attributes.source = input_fd;
  return attributes;
}

}  // namespace eolmend
