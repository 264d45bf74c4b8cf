// The per-file cycle of eolmend, in its three steps: check the name, which
// gives the open file or a reason to skip it; convert, with the temporary
// file made only where the output first differs from the input; install
// the result, or leave a file that needed no change as it is.
#pragma once

#include <array>
#include <climits>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/files/atomic_file.hpp"
#include "common/files/file_ops.hpp"
#include "common/platform/fd.hpp"
#include "eolmend/engine.hpp"
#include "eolmend/options.hpp"

namespace eolmend {

// Why a file is left as it was. Each has its message in the cycle's table.
enum class Skip : std::uint8_t {
  none,
  access,              // missing, or not both readable and writable
  plus,                // the name ends in +
  symlink,             // a symbolic link
  not_regular,         // a directory, FIFO, device or socket
  is_std_out,          // the file this run's standard output writes to
  is_std_err,          // ... or its standard error
  cannot_open,         // the input cannot be opened
  append_only,         // marked append-only or immutable
  locked,              // another process holds a lock on it
  existing_temp,       // the temporary name is taken, and -safe
  cannot_delete,       // the file at the temporary name cannot be deleted
  cannot_open_output,  // the temporary file cannot be created
  binary,              // the conversion stopped as binary (it printed why)
  read_error,          // the input could not be read to its end
  write_error,         // the result could not be written
  changed,             // another process changed the input meanwhile
  ownership,           // the result cannot take the input's owner and group
  xattrs,              // ... nor its ACL and extended attributes
  mode,                // ... nor its permission bits
  temp_replaced,       // another process took the temporary name
  not_replaced,        // the rename failed: the result stays beside the input
};

// A reason with its error number (a system error or a detail to show).
struct Skipped {
  Skip reason = Skip::none;
  int error = 0;
};

// When the temporary file is made.
enum class TempFile {
  on_difference,  // at the first output byte that differs from the input
  at_once,        // before the conversion: every file is rewritten (a reference for tests)
};

// What a file needs only while it is converted: the conversion engine,
// which prints to REPORTS, and the input block, read 64 KiB at a time.
// Menders can share one as long as only one of them converts at a time:
// start() uses it, finish() and release() do not, so one mender may be
// finished on another thread while the workspace converts for the next.
struct Workspace {
  Workspace(const ConvertOptions& options, Reports reports) : converter(options, reports) {}
  Converter converter;
  std::array<std::uint8_t, k_io_block> input_block{};
};

// The files whose times a run has shifted in place (-i on a file that
// needed no change), each with the names it was shifted under: a file with
// several names is shifted once, however many of them are given, while a
// name given again is a run over that name again.
class TimeShifts {
 public:
  // True when the file INFO, met under NAME, is to be shifted now.
  bool take(const common::FileStat& info, const char* name);

 private:
  std::map<std::pair<common::sys::DeviceId, common::sys::InodeId>, std::vector<std::string>>
      shifted_;
};

// Holds what every file of a run shares: the options, the workspace and
// the temporary name buffer.
class FileMender {
 public:
  explicit FileMender(const Options& options, common::FileOps& ops = common::system_file_ops(),
                      TempFile temp_file = TempFile::on_difference);
  // Prints to REPORTS in place of the standard streams, and converts in
  // WORKSPACE, whose engine prints to REPORTS too while it converts for
  // this mender.
  FileMender(const Options& options, Reports reports, Workspace& workspace);

  // Converts NAME in place, or reports on the error stream why it is
  // skipped and leaves it as it was; gives the reason it was left.
  Skipped mend(const char* name) {
    start(name);
    const Skipped skipped = finish();
    release();
    return skipped;
  }

  // The cycle in two halves, for a run that converts several files at
  // once. start() goes as far as nothing is changed at the name: the file
  // is converted and its result made ready, or the reason to skip it is
  // known (given, and not yet reported). finish() does the rest, which
  // changes the name and prints what follows the conversion, and reports
  // the reason when the file is skipped. Between the two the input and
  // the result stay open, and the mender serves no other file.
  Skipped start(const char* name);
  Skipped finish();
  // Closes what the cycle holds open: the result, removed unless it was
  // installed, then the input. start() does it first. finish() leaves it
  // only for an input that its result replaced and that no other name
  // leads to, whose close (where its blocks are freed) can then wait. In
  // place of finish(), it leaves the file with nothing done at its name,
  // and nothing reported.
  void release();

  // With -check: the files this mender found that a run would change.
  std::size_t would_change() const { return would_change_; }

  // Shares SHIFTS with the other menders of a run, in place of its own. Only
  // finish() uses it, so the menders must finish one at a time.
  void share_time_shifts(TimeShifts& shifts) { shifts_ = &shifts; }

 private:
  static constexpr int k_attempts = 100;

  // The input, open and locked, as the checks found it, with the folder
  // that every later step looks its name up in.
  struct Checked {
    bool retry = false;  // the name took another file meanwhile: check again
    common::Fd folder;   // none: the name has no folder part (the current folder)
    int dir = common::sys::k_current_folder;
    const char* base = nullptr;  // the name's last component
    common::Fd input;
    common::FileStat info{};
  };
  struct Converted {
    Skipped skipped;
    bool rewritten = false;  // a temporary file holds the result
    std::int64_t line_count = 0;
  };

  // A file between the halves of its cycle.
  struct Pending {
    const char* name = nullptr;
    Checked file;
    std::optional<common::AtomicFile> temp;
    Converted converted;
    bool ready = false;  // converted, with the rest of its cycle to do
    Skipped skipped;     // else why it is skipped
  };

  bool open_folder(const char* name, Checked& file);
  Skipped check_name(const char* name, Checked& file);
  Converted convert(const char* name, const Checked& file, common::AtomicFile& temp);
  Skipped make_ready(const char* name, const Checked& file, common::AtomicFile& temp,
                     const Converted& converted);
  Skipped install_or_leave(const char* name, const Checked& file, common::AtomicFile& temp,
                           const Converted& converted);
  int set_own_times(const Checked& file);
  void report_lines(const char* name, std::int64_t line_count) const;
  Skipped report(const char* name, const Skipped& skipped) const;
  bool form_temp_name(std::string_view name, std::size_t base_at);
  bool still_names(const Checked& file, const common::FileStat& info);
  bool unchanged(const Checked& file);
  common::Attributes attributes_of(const common::FileStat& input, int input_fd) const;

  const Options& options_;
  common::FileOps& ops_;
  const TempFile temp_file_;
  Reports reports_;
  std::unique_ptr<Workspace> own_workspace_;
  Workspace& workspace_;
  std::array<char, common::sys::k_path_buffer> temp_name_{};
  const char* temp_base_ = temp_name_.data();  // its last component
  // Standard output and standard error where they write to a regular file.
  std::optional<common::FileStat> std_out_;
  std::optional<common::FileStat> std_err_;
  TimeShifts own_shifts_;
  TimeShifts* shifts_ = &own_shifts_;
  std::size_t would_change_ = 0;
  Pending pending_;
};

}  // namespace eolmend
