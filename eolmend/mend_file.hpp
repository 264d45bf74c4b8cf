// The per-file cycle of eolmend: checks, temporary file, conversion and the
// replacement of the input by the result.
#pragma once

#include <climits>
#include <array>

#include "eolmend/engine.hpp"
#include "eolmend/options.hpp"

namespace eolmend {

// Holds what every file of a run shares: the options, the conversion engine
// with its two blocks and the temporary name buffer.
class FileMender {
 public:
  explicit FileMender(const Options& options);

  // Converts NAME in place, or reports on the error stream why it is
  // skipped and leaves it as it was.
  void mend(const char* name);

 private:
  bool form_temp_name(std::string_view name);

  const Options& options_;
  Converter converter_;
  std::array<char, PATH_MAX> temp_name_{};
};

}  // namespace eolmend
