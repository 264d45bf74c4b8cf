#include "eolmend/mend_file.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <optional>
#include <string_view>
#include <utility>

#include "common/cli/args.hpp"
#include "common/files/files.hpp"
#include "common/files/live_files.hpp"
#include "common/platform/system.hpp"
#include "common/streams/fd_io.hpp"
#include "common/streams/stream.hpp"
#include "eolmend/messages.hpp"

namespace eolmend {
namespace {

// Which names a skip message shows, and what comes before it.
enum class Shows : std::uint8_t { name, temp, name_and_detail, name_and_temp };
enum class Before : std::uint8_t { nothing, error_for_name, error_for_temp, not_regular };

struct SkipMessage {
  Skip reason;
  std::string_view format;  // empty: the conversion has said it
  Shows shows;
  Before before;
};

// Every reason to leave a file, with its message, in the order of the cycle.
constexpr std::array<SkipMessage, 22> k_skip_messages = {{
    {Skip::none, "", Shows::name, Before::nothing},
    {Skip::access, k_msg_skip_access, Shows::name, Before::nothing},
    {Skip::plus, k_msg_skip_plus, Shows::name, Before::nothing},
    {Skip::symlink, k_msg_skip_symlink, Shows::name, Before::nothing},
    {Skip::not_regular, k_msg_skip_cannot_open, Shows::name, Before::not_regular},
    {Skip::is_std_out, k_msg_skip_std_out, Shows::name, Before::nothing},
    {Skip::is_std_err, k_msg_skip_std_err, Shows::name, Before::nothing},
    {Skip::cannot_open, k_msg_skip_cannot_open, Shows::name, Before::error_for_name},
    {Skip::append_only, k_msg_skip_append_only, Shows::name, Before::nothing},
    {Skip::locked, k_msg_skip_locked, Shows::name, Before::nothing},
    {Skip::existing_temp, k_msg_skip_existing_temp, Shows::temp, Before::nothing},
    {Skip::cannot_delete, k_msg_skip_cannot_delete, Shows::temp, Before::nothing},
    {Skip::cannot_open_output, k_msg_skip_cannot_open_output, Shows::temp, Before::error_for_temp},
    {Skip::binary, "", Shows::name, Before::nothing},
    {Skip::read_error, k_msg_skip_read_error, Shows::name_and_detail, Before::nothing},
    {Skip::write_error, k_msg_skip_write_error, Shows::name_and_detail, Before::nothing},
    {Skip::changed, k_msg_skip_changed, Shows::name, Before::nothing},
    {Skip::ownership, k_msg_skip_ownership, Shows::name_and_detail, Before::nothing},
    {Skip::xattrs, k_msg_skip_xattrs, Shows::name_and_detail, Before::nothing},
    {Skip::mode, k_msg_skip_mode, Shows::name_and_detail, Before::nothing},
    {Skip::temp_replaced, k_msg_skip_temp_replaced, Shows::name_and_temp, Before::nothing},
    {Skip::not_replaced, k_msg_skip_not_replaced, Shows::name_and_temp, Before::error_for_name},
}};

constexpr bool in_reason_order() {
  for (std::size_t i = 0; i < k_skip_messages.size(); ++i) {
    if (static_cast<std::size_t>(k_skip_messages[i].reason) != i) return false;
  }
  return true;
}
static_assert(in_reason_order(), "the skip table follows the order of Skip");

// Writes to the temporary file, and starts the write-back of every few MiB
// at once, so that little is left for the rename to force to the disk.
class WriteBackSink final : public common::ByteSink {
 public:
  WriteBackSink(int fd, off_t written) : fd_(fd), sink_(fd), written_(written), started_(written) {}

  int write_all(std::span<const std::uint8_t> bytes) override {
    if (const int error = sink_.write_all(bytes); error != 0) return error;
    written_ += static_cast<off_t>(bytes.size());
    if (written_ - started_ >= k_write_back) {
      // Only a start: the bytes are in the file whether it works or not.
      common::sys::start_write_back(fd_, started_, written_ - started_);
      started_ = written_;
    }
    return 0;
  }

 private:
  static constexpr off_t k_write_back = off_t{4} << 20;
  int fd_;
  common::FdSink sink_;
  off_t written_;  // bytes in the file
  off_t started_;  // of them, those whose write-back has been started
};

// The temporary file, made when the conversion first departs from the
// input. The bytes before that point are the input's own: they are copied
// in the kernel (which shares the blocks where the file system can), and
// the conversion's output follows them.
class TempOnDemand final : public DeferredSink {
 public:
  // NAME is the temporary file's name in the folder open on DIR.
  TempOnDemand(common::FileOps& ops, common::AtomicFile& temp, int dir, const char* name, int input,
               bool safe)
      : ops_(ops), temp_(temp), dir_(dir), name_(name), input_(input), safe_(safe) {}

  int start(std::int64_t shared) override {
    int error = 0;
    auto created = temp_.create(dir_, name_, error);
    // A run on a neighbour that shares the temporary name may have made it
    // since the checks; a file of another run is then live.
    for (int tries = 0; created == common::AtomicFile::Create::exists && tries < 2; ++tries) {
      if (safe_) return fail({Skip::existing_temp}, EEXIST);
      if (common::remove_leftover(ops_, dir_, name_) != 0) {
        return fail({Skip::cannot_delete}, EEXIST);
      }
      created = temp_.create(dir_, name_, error);
    }
    if (created != common::AtomicFile::Create::created) {
      return fail({Skip::cannot_open_output, error}, error);
    }
    if (const int copy_error = copy_prefix(static_cast<off_t>(shared)); copy_error != 0) {
      return copy_error;
    }
    sink_.emplace(temp_.fd(), static_cast<off_t>(shared));
    return 0;
  }

  int write_all(std::span<const std::uint8_t> bytes) override { return sink_->write_all(bytes); }

  bool started() const { return sink_.has_value(); }
  // Why a start failed, when the conversion's failed write is not the story.
  const Skipped& skipped() const { return skipped_; }

 private:
  int fail(Skipped skipped, int error) {
    skipped_ = skipped;
    return error;
  }

  int copy_prefix(off_t size) {
    std::int64_t at = 0;
    while (at < size) {
      const ssize_t n =
          ops_.copy_range(input_, &at, temp_.fd(), static_cast<std::size_t>(size - at));
      if (n > 0) continue;
      // The input is shorter than the bytes already read from it.
      if (n == 0) return fail({Skip::changed}, EIO);
      if (errno == EINTR) continue;
      if (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL) {
        return copy_by_reading(static_cast<off_t>(at), size);
      }
      return fail({Skip::write_error, errno}, errno);
    }
    return 0;
  }

  // Where the kernel cannot copy between the two files.
  int copy_by_reading(off_t at, off_t size) {
    std::array<std::uint8_t, 65536> piece;
    common::FdSink out(temp_.fd());
    while (at < size) {
      const ssize_t n = common::sys::read_at(
          input_, piece.data(), static_cast<std::size_t>(std::min<off_t>(size - at, piece.size())),
          at);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail({Skip::read_error, errno}, errno);
      if (n == 0) return fail({Skip::changed}, EIO);
      if (const int error = out.write_all({piece.data(), static_cast<std::size_t>(n)});
          error != 0) {
        return fail({Skip::write_error, error}, error);
      }
      at += n;
    }
    return 0;
  }

  common::FileOps& ops_;
  common::AtomicFile& temp_;
  int dir_;
  const char* name_;
  int input_;
  bool safe_;
  std::optional<WriteBackSink> sink_;
  Skipped skipped_;
};

// -check's sink: notes that the output departs from the input, and keeps
// none of it (a binary stop may still come after the first difference).
class NoteDifference final : public DeferredSink {
 public:
  int start(std::int64_t) override {
    started_ = true;
    return 0;
  }
  int write_all(std::span<const std::uint8_t>) override { return 0; }
  bool started() const { return started_; }

 private:
  bool started_ = false;
};

bool same_content_marks(const common::FileStat& now, const common::FileStat& info) {
  return now.st_size == info.st_size && now.st_mtim.tv_sec == info.st_mtim.tv_sec &&
         now.st_mtim.tv_nsec == info.st_mtim.tv_nsec;
}

// True when the file open on FD, described by INFO before it was read, has
// the same size and modification time: nobody wrote to it meanwhile.
bool unwritten(int fd, const common::FileStat& info) {
  common::FileStat now{};
  return common::sys::fstat(fd, &now) == 0 && same_content_marks(now, info);
}

// The identity of the regular file that the standard stream on FD writes
// to, if it writes to one.
std::optional<common::FileStat> regular_file_of(int fd) {
  common::FileStat info{};
  if (common::sys::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return info;
}

}  // namespace

FileMender::FileMender(const Options& options, common::FileOps& ops, TempFile temp_file)
    : options_(options),
      ops_(ops),
      temp_file_(temp_file),
      reports_{common::std_out(), common::std_err()},
      own_workspace_(std::make_unique<Workspace>(options.convert, reports_)),
      workspace_(*own_workspace_),
      std_out_(regular_file_of(STDOUT_FILENO)),
      std_err_(regular_file_of(STDERR_FILENO)) {}

FileMender::FileMender(const Options& options, Reports reports, Workspace& workspace)
    : options_(options),
      ops_(common::system_file_ops()),
      temp_file_(TempFile::on_difference),
      reports_(reports),
      workspace_(workspace),
      std_out_(regular_file_of(STDOUT_FILENO)),
      std_err_(regular_file_of(STDERR_FILENO)) {}

bool TimeShifts::take(const common::FileStat& info, const char* name) {
  // Where there is no memory to note it in, the file is shifted under each
  // of its names, as it would be without this record.
  try {
    auto& names = shifted_[{info.st_dev, info.st_ino}];
    if (names.empty() || std::find(names.begin(), names.end(), name) != names.end()) {
      if (names.empty()) names.emplace_back(name);
      return true;
    }
    return false;
  } catch (const std::bad_alloc&) {
    return true;
  }
}

Skipped FileMender::start(const char* name) {
  release();
  pending_.name = name;
  // A concurrent run may replace the file between this one's open and its
  // lock; the cycle then starts again on what the name now holds.
  for (int attempt = 0; attempt < k_attempts; ++attempt) {
    Checked& file = pending_.file;
    file = Checked{};
    Skipped skipped = check_name(name, file);
    if (file.retry) continue;
    if (skipped.reason == Skip::none) {
      common::AtomicFile& temp = pending_.temp.emplace(ops_);
      pending_.converted = convert(name, file, temp);
      skipped = pending_.converted.skipped;
      if (skipped.reason == Skip::none) skipped = make_ready(name, file, temp, pending_.converted);
    }
    pending_.skipped = skipped;
    pending_.ready = skipped.reason == Skip::none;
    // A skipped file holds nothing open while it waits for finish().
    if (!pending_.ready) release();
    return skipped;
  }
  pending_.skipped = {Skip::changed};
  return pending_.skipped;
}

Skipped FileMender::finish() {
  const Skipped skipped = pending_.ready ? install_or_leave(pending_.name, pending_.file,
                                                            *pending_.temp, pending_.converted)
                                         : pending_.skipped;
  report(pending_.name, skipped);
  const bool replaced = pending_.ready && skipped.reason == Skip::none && !options_.check &&
                        pending_.converted.rewritten && pending_.file.info.st_nlink == 1;
  if (!replaced) release();
  return skipped;
}

// The result first, which is removed unless installed, then the input.
void FileMender::release() {
  pending_.ready = false;
  pending_.temp.reset();
  pending_.file = Checked{};
}

bool FileMender::form_temp_name(std::string_view name, std::size_t base_at) {
  if (name.empty() || name.size() >= temp_name_.size()) return false;
  std::memcpy(temp_name_.data(), name.data(), name.size());
  temp_name_[name.size() - 1] = '+';
  temp_name_[name.size()] = '\0';
  temp_base_ = temp_name_.data() + base_at;
  return true;
}

bool FileMender::still_names(const Checked& file, const common::FileStat& info) {
  common::FileStat now{};
  return ops_.lstat(file.dir, file.base, &now) == 0 && common::same_inode(now, info);
}

// True when the name still denotes the file the checks found, with the same
// size and modification time.
bool FileMender::unchanged(const Checked& file) {
  common::FileStat now{};
  return ops_.lstat(file.dir, file.base, &now) == 0 && common::same_inode(now, file.info) &&
         same_content_marks(now, file.info);
}

// Opens the folder of NAME, which every later step of its cycle looks the
// last component up in: a folder that is a symbolic link, or lies below
// one, is resolved here once. A name without a folder part is looked up in
// the current folder; one that ends in a slash, which names no regular
// file, as it is. False, with errno set, when the folder cannot be opened.
bool FileMender::open_folder(const char* name, Checked& file) {
  const std::string_view text = name;
  const std::size_t slash = text.rfind('/');
  file.dir = common::sys::k_current_folder;
  file.base = name;
  if (slash == std::string_view::npos || slash + 1 == text.size()) return true;
  std::array<char, common::sys::k_path_buffer> folder{};
  const std::size_t length = std::max<std::size_t>(slash, 1);  // "/x": the root
  if (length >= folder.size()) {
    errno = ENAMETOOLONG;
    return false;
  }
  std::memcpy(folder.data(), name, length);
  file.folder = common::Fd(
      ops_.open(common::sys::k_current_folder, folder.data(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!file.folder.valid()) return false;
  file.dir = file.folder.get();
  file.base = name + slash + 1;
  return true;
}

// The checks before the conversion: the name, access, the kind of file, the
// lock and a leftover temporary file.
Skipped FileMender::check_name(const char* name, Checked& file) {
  const std::string_view text = name;
  // The name must be readable and writable. For a regular file the open
  // for reading and writing tells; every other name is asked first, so
  // that it gets the message of the first check it fails.
  const auto no_access = [this, &file] {
    return ops_.access(file.dir, file.base, R_OK | W_OK) != 0;
  };
  file.base = name;
  if (text.ends_with('+')) return no_access() ? Skipped{Skip::access} : Skipped{Skip::plus};
  if (!open_folder(name, file)) {
    const int error = errno;
    return no_access() ? Skipped{Skip::access} : Skipped{Skip::cannot_open, error};
  }
  // Only a regular file is converted: a link would be replaced by a copy,
  // and opening a FIFO or a device could block or act on the device.
  if (ops_.lstat(file.dir, file.base, &file.info) != 0) {
    const int error = errno;
    return no_access() ? Skipped{Skip::access} : Skipped{Skip::cannot_open, error};
  }
  if (!S_ISREG(file.info.st_mode) && no_access()) return {Skip::access};
  if (S_ISLNK(file.info.st_mode)) return {Skip::symlink};
  if (!S_ISREG(file.info.st_mode)) {
    return {Skip::not_regular, S_ISDIR(file.info.st_mode) ? EISDIR : 0};
  }
  // Longer than any path the system accepts, which no access test passes.
  if (!form_temp_name(text, static_cast<std::size_t>(file.base - name))) return {Skip::access};

  constexpr int k_flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  // -check reads without moving the access time, where the system lets it.
  const auto open_input = [&](int mode) {
    if (options_.check) {
      common::Fd fd(ops_.open(file.dir, file.base, mode | k_flags | O_NOATIME));
      if (fd.valid() || errno != EPERM) return fd;
    }
    return common::Fd(ops_.open(file.dir, file.base, mode | k_flags));
  };
  file.input = open_input(O_RDWR);
  // Held open by another process in a way that refuses this open (a share
  // mode on Windows, a lease here): the file is that process's for now.
  if (!file.input.valid() && errno == EWOULDBLOCK) return {Skip::locked};
  if (!file.input.valid()) {
    // No access, a file marked append-only or immutable (which no open for
    // writing but one for appending passes), or a file that is readable and
    // writable but cannot be opened for writing now (a program being run):
    // that one is read.
    file.input = open_input(O_RDONLY);
    const int error = errno;
    if (file.input.valid() && common::sys::append_only_or_immutable(file.input.get())) {
      return {Skip::append_only};
    }
    if (no_access()) return {Skip::access};
    if (!file.input.valid()) return {Skip::cannot_open, error};
  }
  // The lock is held until this run's result has taken the name; a run
  // that finds it held leaves the file to the run that holds it.
  if (common::lock_without_waiting(ops_, file.input.get()) == common::Lock::held) {
    return {Skip::locked};
  }
  // The times and attributes come from the file as it was before this run
  // read it, and the name must still be the regular file checked above.
  if (ops_.fstat(file.input.get(), &file.info) != 0 || !S_ISREG(file.info.st_mode)) {
    return {Skip::not_regular, S_ISDIR(file.info.st_mode) ? EISDIR : 0};
  }
  if (!still_names(file, file.info)) {
    file.retry = true;
    return {};
  }
  // The run's own log: converted, the rest of the run would write to a
  // file no name leads to.
  if (std_out_ && common::same_inode(*std_out_, file.info)) return {Skip::is_std_out};
  if (std_err_ && common::same_inode(*std_err_, file.info)) return {Skip::is_std_err};
  common::FileStat left{};
  if (ops_.lstat(file.dir, temp_base_, &left) == 0) {
    if (options_.safe) return {Skip::existing_temp};
    if (options_.check) return {};  // a run would delete it: -check leaves it
    if (common::remove_leftover(ops_, file.dir, temp_base_) != 0) return {Skip::cannot_delete};
  }
  return {};
}

// Converts the input, making the temporary file where the output first
// differs from it (or before the conversion, at_once).
FileMender::Converted FileMender::convert(const char* name, const Checked& file,
                                          common::AtomicFile& temp) {
  Converted converted;
  TempOnDemand out(ops_, temp, file.dir, temp_base_, file.input.get(), options_.safe);
  common::FdSource source(file.input.get(), workspace_.input_block, file.info.st_size,
                          k_block_size);
  RunResult result{};
  NoteDifference noted;
  if (options_.check) {
    result = workspace_.converter.run(source, noted, name);
  } else if (temp_file_ == TempFile::at_once) {
    if (out.start(0) != 0) {
      converted.skipped = out.skipped();
      return converted;
    }
    result = workspace_.converter.run(source, static_cast<common::ByteSink&>(out), name);
  } else {
    result = workspace_.converter.run(source, out, name);
  }
  converted.rewritten = options_.check ? noted.started() : out.started();
  converted.line_count = result.line_count;
  switch (result.outcome) {
    case RunEnd::binary_stop:
      converted.skipped = {Skip::binary};
      break;
    case RunEnd::read_failed:
      converted.skipped = {Skip::read_error, result.error};
      break;
    case RunEnd::write_failed:
      converted.skipped = out.skipped().reason != Skip::none
                              ? out.skipped()
                              : Skipped{Skip::write_error, result.error};
      break;
    case RunEnd::completed:
      break;
  }
  return converted;
}

// What a file's result needs before it may take the name, none of which
// changes anything there: the result's attributes, or, for a file that
// needed no change, the proof that nobody wrote to it meanwhile.
Skipped FileMender::make_ready(const char* name, const Checked& file, common::AtomicFile& temp,
                               const Converted& converted) {
  // A file written to while it was read is in no known form. One that
  // another process put at the name meanwhile is that process's.
  if (!converted.rewritten || options_.check) {
    return unwritten(file.input.get(), file.info) ? Skipped{} : Skipped{Skip::changed};
  }
  const common::FinishResult finished = temp.finish(attributes_of(file.info, file.input.get()));
  if (finished.times != 0) {
    reports_.err.print(k_msg_times_not_kept, {name, std::strerror(finished.times)});
  }
  if (finished.ownership != 0) return {Skip::ownership, finished.ownership};
  if (finished.xattrs != 0) return {Skip::xattrs, finished.xattrs};
  if (finished.mode != 0) return {Skip::mode, finished.mode};
  if (finished.flush != 0) return {Skip::write_error, finished.flush};
  return {};
}

// A rewritten file takes its result's place; one that needed no change is
// left as it is, with the times the options ask for.
Skipped FileMender::install_or_leave(const char* name, const Checked& file,
                                     common::AtomicFile& temp, const Converted& converted) {
  // -check: the name of a file that would change, and nothing done.
  if (options_.check) {
    if (converted.rewritten) {
      common::stop_if_ending();
      reports_.out.print(k_report_would_change, {name});
      ++would_change_;
    }
    return {};
  }
  if (!converted.rewritten) {
    if (const int error = set_own_times(file); error != 0) {
      common::stop_if_ending();
      reports_.err.print(k_msg_times_not_kept, {name, std::strerror(error)});
    }
    report_lines(name, converted.line_count);
    return {};
  }
  // What another process wrote to the file meanwhile is not in the result.
  if (!unchanged(file)) return {Skip::changed};
  report_lines(name, converted.line_count);
  // The report may have waited for a full pipe: the name is checked again,
  // and nothing but the file's own steps come between that and the rename.
  if (!unchanged(file)) return {Skip::changed};
  if (const int error = temp.install(file.base); error == ESTALE) {
    return {Skip::temp_replaced};
  } else if (error != 0) {
    return {Skip::not_replaced, error};
  }
  return {};
}

// The times a result would get, set on the file itself: the current time
// under -np, the shifted modification time under -i; otherwise none.
int FileMender::set_own_times(const Checked& file) {
  if (!options_.preserve_time) return ops_.set_times(file.input.get(), nullptr) == 0 ? 0 : errno;
  if (options_.time_increment == 0) return 0;
  // Another name of the file has moved its time already.
  if (!shifts_->take(file.info, pending_.name)) return 0;
  const common::Attributes attributes = attributes_of(file.info, file.input.get());
  return ops_.set_times(file.input.get(), attributes.times) == 0 ? 0 : errno;
}

void FileMender::report_lines(const char* name, std::int64_t line_count) const {
  if (options_.convert.verbosity == 0) return;
  common::stop_if_ending();
  if (options_.convert.verbosity == 1) {
    reports_.out.print(k_report_name, {name});
  } else if (options_.convert.verbosity == 2) {
    reports_.out.print(k_report_lines, {name, line_count});
  }
}

Skipped FileMender::report(const char* name, const Skipped& skipped) const {
  const SkipMessage& message = k_skip_messages[static_cast<std::size_t>(skipped.reason)];
  if (message.format.empty()) return skipped;
  // After a signal, what went wrong may be its handler's doing.
  common::stop_if_ending();
  common::Report& err = reports_.err;
  const char* const temp = temp_name_.data();
  switch (message.before) {
    case Before::nothing:
      break;
    case Before::error_for_name:
      common::report_system_error(err, name, skipped.error);
      break;
    case Before::error_for_temp:
      common::report_system_error(err, temp, skipped.error);
      break;
    case Before::not_regular:
      if (skipped.error != 0) {
        common::report_system_error(err, name, skipped.error);
      } else {
        err.print(k_msg_not_regular, {name});
      }
      break;
  }
  switch (message.shows) {
    case Shows::name:
      err.print(message.format, {name});
      break;
    case Shows::temp:
      err.print(message.format, {temp});
      break;
    case Shows::name_and_detail:
      err.print(message.format, {name, std::strerror(skipped.error)});
      break;
    case Shows::name_and_temp:
      err.print(message.format, {name, temp});
      break;
  }
  return skipped;
}

common::Attributes FileMender::attributes_of(const common::FileStat& input, int input_fd) const {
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
