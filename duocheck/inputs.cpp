#include "duocheck/inputs.hpp"

#include <cerrno>
#include <optional>

#include "common/cli/messages.hpp"
#include "common/files/files.hpp"
#include "common/platform/system.hpp"

namespace duocheck {
namespace {

bool same_time(const timespec& one, const timespec& other) {
  return one.tv_sec == other.tv_sec && one.tv_nsec == other.tv_nsec;
}

// Why NAME may not take part in the move, where the file compared under it
// is open on FD; nullopt when it may. The handle is still open, so the
// file's inode number cannot have been given to a newcomer.
std::optional<MoveResult> refusal(const char* name, int fd) {
  common::sys::FileStat by_name{};
  common::sys::FileStat by_fd{};
  if (common::sys::lstat_at(common::sys::k_current_folder, name, &by_name) != 0)
    return MoveResult{MoveResult::Status::failed, errno};
  // A symbolic link is no regular file here: moving it could leave FILE2 a
  // link that points nowhere.
  if (!S_ISREG(by_name.st_mode)) return MoveResult{MoveResult::Status::not_regular};
  if (common::sys::fstat(fd, &by_fd) != 0) return MoveResult{MoveResult::Status::failed, errno};
  if (!common::same_inode(by_name, by_fd)) {
    return MoveResult{MoveResult::Status::not_compared, 0, name};
  }
  return std::nullopt;
}

// Why the file compared under NAME, open on INPUT, may not be moved or be
// replaced because of what happened to it since it was opened.
std::optional<MoveResult> change(const char* name, const Input& input) {
  common::sys::FileStat now{};
  if (common::sys::fstat(input.stream.fd(), &now) != 0)
    return MoveResult{MoveResult::Status::failed, errno};
  if (!unchanged(input.opened, now)) return MoveResult{MoveResult::Status::changed, 0, name};
  return std::nullopt;
}

// True when the handle FD is open on the regular file described by FILE.
bool is_file(int fd, const common::sys::FileStat& file) {
  common::sys::FileStat info{};
  return common::sys::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
         common::same_inode(info, file);
}

}  // namespace

bool exists(const char* name) {
  return common::sys::access_at(common::sys::k_current_folder, name, F_OK) == 0;
}

std::optional<Input> open_input(const char* name, bool move) {
  int error = 0;
  std::optional<common::StreamReader> stream =
      common::StreamReader::open(name, common::OpenMode::read_binary, error,
                                 move ? common::Writers::refused : common::Writers::shared);
  if (!stream) return std::nullopt;
  common::sys::FileStat opened{};
  // This platform lets a directory open for reading; it is no input.
  if (common::sys::fstat(stream->fd(), &opened) != 0 || S_ISDIR(opened.st_mode))
    return std::nullopt;
  return Input{std::move(*stream), opened};
}

bool unchanged(const common::sys::FileStat& opened, const common::sys::FileStat& now) {
  return opened.st_size == now.st_size && same_time(opened.st_mtim, now.st_mtim) &&
         same_time(opened.st_ctim, now.st_ctim);
}

std::optional<StreamIsInput> stream_is_input(const char* file1, const char* file2,
                                             const Inputs& inputs, bool move) {
  struct Stream {
    int fd;
    std::string_view name;
    bool checked;
  };
  const Stream streams[] = {{STDOUT_FILENO, common::k_standard_output_name, true},
                            {STDERR_FILENO, common::k_standard_error_name, move}};
  for (const Stream& stream : streams) {
    if (!stream.checked) continue;
    if (is_file(stream.fd, inputs.file1.opened)) return StreamIsInput{stream.name, file1};
    if (is_file(stream.fd, inputs.file2.opened)) return StreamIsInput{stream.name, file2};
  }
  return std::nullopt;
}

MoveResult move_onto(const char* file1, const char* file2, const Inputs& inputs) {
  // Deleting FILE2 first would delete the only file when both names denote
  // it; rename also never leaves the name FILE2 empty when it fails.
  if (common::same_inode(inputs.file1.opened, inputs.file2.opened)) {
    return {MoveResult::Status::moved};
  }
  // Only a file is moved, and only onto a file: renaming over a device or a
  // FIFO would replace the node itself.
  if (auto refused = refusal(file1, inputs.file1.stream.fd())) return *refused;
  if (auto refused = refusal(file2, inputs.file2.stream.fd())) return *refused;
  // The last checks, on the handles alone: bytes written to either file
  // after its open were not all compared, and FILE2 would take them on.
  if (auto refused = change(file1, inputs.file1)) return *refused;
  if (auto refused = change(file2, inputs.file2)) return *refused;
  if (common::sys::rename_at(common::sys::k_current_folder, file1, file2) != 0)
    return {MoveResult::Status::failed, errno};
  return {MoveResult::Status::moved};
}

}  // namespace duocheck
