// The per-file cycle of eolmend, in its three steps: check the name, which
// gives the open file or a reason to skip it; convert, with the temporary
// file made only where the output first differs from the input; install
// the result, or leave a file that needed no change as it is.
#pragma once

#include <sys/stat.h>

#include <array>
#include <climits>
#include <cstdint>
#include <string_view>

#include "common/atomic_file.hpp"
#include "common/fd.hpp"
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
  cannot_open,         // the input cannot be opened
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
  held_back,           // left for a later attempt, with nothing done at its name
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

// Where a run that converts several files at once holds a file back: just
// before the cycle changes anything at the file's name (the rename, or the
// times of a file left as it is), or prints what follows the conversion. take() waits for the file's turn and
// gives true, or gives false when the file is to be left for a later
// attempt; the cycle then ends with nothing done at the name.
class Turn {
 public:
  virtual bool take() = 0;

 protected:
  ~Turn() = default;
};

// Holds what every file of a run shares: the options, the conversion engine,
// the input block and the temporary name buffer.
class FileMender {
 public:
  explicit FileMender(const Options& options, common::FileOps& ops = common::system_file_ops(),
                      TempFile temp_file = TempFile::on_difference);
  // Prints to REPORTS in place of the standard streams, and waits for TURN.
  FileMender(const Options& options, Reports reports, Turn& turn);

  // Converts NAME in place, or reports on the error stream why it is
  // skipped and leaves it as it was; gives the reason it was left.
  Skipped mend(const char* name);

 private:
  static constexpr int k_attempts = 100;

  // The input, open and locked, as the checks found it.
  struct Checked {
    bool retry = false;  // the name took another file meanwhile: check again
    common::Fd input;
    struct stat info {};
  };
  struct Converted {
    Skipped skipped;
    bool rewritten = false;  // a temporary file holds the result
    std::int64_t line_count = 0;
  };

  Skipped check_name(const char* name, Checked& file);
  Converted convert(const char* name, const Checked& file, common::AtomicFile& temp);
  Skipped install_or_leave(const char* name, const Checked& file, common::AtomicFile& temp,
                           const Converted& converted);
  int set_own_times(const Checked& file);
  void report_lines(const char* name, std::int64_t line_count) const;
  Skipped report(const char* name, const Skipped& skipped) const;
  bool form_temp_name(std::string_view name);
  bool still_names(const char* name, const struct stat& info);
  common::Attributes attributes_of(const struct stat& input, int input_fd) const;

  const Options& options_;
  common::FileOps& ops_;
  const TempFile temp_file_;
  Reports reports_;
  Turn* turn_ = nullptr;
  Converter converter_;
  std::array<std::uint8_t, k_io_block> input_block_{};  // the input is read 64 KiB at a time
  std::array<char, PATH_MAX> temp_name_{};
};

}  // namespace eolmend
