// Command-line conventions shared by the four programs: exit statuses, the
// argument length rule, numeric option values, the help screen and the
// system-error report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace common {

enum ExitStatus : int {
  k_exit_ok = 0,
  k_exit_failure = 1,  // help screen, input or output that cannot be used
};

inline constexpr std::string_view k_msg_too_long = "Argument %d is too long.\n";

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

// Writes "TEXT: wording\n" (only "wording\n" for an empty TEXT) to standard
// error, wording being the platform's text for the error number ERROR.
void report_system_error(std::string_view text, int error);

}  // namespace common
