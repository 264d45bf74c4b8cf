// Command-line conventions shared by the four programs: what an argument
// scan gives, the argument length rule, numeric option values, the help
// screen and the system-error report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "common/format.hpp"
#include "common/status.hpp"

namespace common {

// What every program's read_options() gives: the options of the run, or the
// exit status the run ends with, its messages already written.
template <typename Options>
class OptionsOrExit {
 public:
  OptionsOrExit(Options options) : options_(std::move(options)) {}
  OptionsOrExit(ExitStatus status) : status_(status) {}

  explicit operator bool() const { return options_.has_value(); }
  const Options& operator*() const { return *options_; }
  const Options* operator->() const { return &*options_; }
  ExitStatus status() const { return status_; }

 private:
  std::optional<Options> options_;
  ExitStatus status_ = k_exit_ok;
};

// True when ARG is longer than LIMIT characters.
inline bool argument_too_long(std::string_view arg, std::size_t limit) {
  return arg.size() > limit;
}

// Reads a numeric option value: white space skipped, an optional sign, then
// decimal digits up to the first other character, which ends the number.
// Gives nothing when no digit was read. The value keeps its low 32 bits.
std::optional<std::int32_t> parse_number(std::string_view text);

// Writes each line and a line end to standard error, as one write.
void write_help(std::span<const std::string_view> lines);

// Writes the help screen HELP and gives the status the run ends with.
ExitStatus show_help(std::span<const std::string_view> help);

// An argument error: writes MESSAGE with ARGS, then the help screen HELP, to
// standard error, and gives the status the run ends with.
ExitStatus refuse(std::span<const std::string_view> help, std::string_view message,
                  std::initializer_list<Arg> args = {});

// Writes "TEXT: wording\n" (only "wording\n" for an empty TEXT) to standard
// error, wording being the platform's text for the error number ERROR.
void report_system_error(std::string_view text, int error);

}  // namespace common
