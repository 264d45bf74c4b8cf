// The per-file cycle of eolmend: checks, temporary file, conversion and the
// replacement of the input by the result.
#pragma once

#include <array>
#include <climits>
#include <cstdint>

#include "common/atomic_file.hpp"
#include "eolmend/engine.hpp"
#include "eolmend/options.hpp"

namespace eolmend {

// Holds what every file of a run shares: the options, the conversion engine,
// the input block and the temporary name buffer.
class FileMender {
 public:
  explicit FileMender(const Options& options,
                      const common::FileOps& ops = common::system_file_ops());

  // Converts NAME in place, or reports on the error stream why it is
  // skipped and leaves it as it was.
  void mend(const char* name);

 private:
  enum class Pass { done, retry };
  static constexpr int k_attempts = 100;

  Pass mend_once(const char* name);
  bool form_temp_name(std::string_view name);
  common::Attributes attributes_of(const struct stat& input, int input_fd) const;

  const Options& options_;
  const common::FileOps& ops_;
  Converter converter_;
  std::array<std::uint8_t, k_io_block> input_block_{};  // the input is read 64 KiB at a time
  std::array<char, PATH_MAX> temp_name_{};
};

}  // namespace eolmend
