// The message texts more than one program writes, each defined once here.
// Every program's own texts are in its messages.hpp.
#pragma once

#include <string_view>

namespace common {

// Argument scans.
inline constexpr std::string_view k_msg_too_long = "Argument %d is too long.\n";
inline constexpr std::string_view k_msg_no_number = "No number specified after -%c option.\n";
inline constexpr std::string_view k_msg_bad_number = "Bad number after -%c option.\n";
inline constexpr std::string_view k_msg_no_file_name = "No file name specified after -%c option.\n";
inline constexpr std::string_view k_msg_invalid_option = "Invalid option:  %s\n";

// A standard stream that could not be written (the answer to --help or
// --version, duocheck's reports): its description and the platform's
// wording of the error.
inline constexpr std::string_view k_msg_cannot_write = "Cannot write %s: %s\n";

// The one-input, one-output flow of escshow and escundo (filter.hpp).
inline constexpr std::string_view k_msg_cannot_open_input = "Cannot open INPUT-FILE:  %s\n";
inline constexpr std::string_view k_msg_cannot_open_output = "Cannot open OUTPUT-FILE:  %s\n";
inline constexpr std::string_view k_msg_output_is_input =
    "OUTPUT-FILE is INPUT-FILE, not overwritten:  %s\n";
// The name (or the stream's description) and the platform's wording.
inline constexpr std::string_view k_msg_cannot_read_input = "Cannot read INPUT-FILE:  %s: %s\n";
inline constexpr std::string_view k_msg_cannot_write_output = "Cannot write OUTPUT-FILE:  %s: %s\n";
inline constexpr std::string_view k_standard_input_name = "standard input";
inline constexpr std::string_view k_standard_output_name = "standard output";
inline constexpr std::string_view k_standard_error_name = "standard error";

// The trace of the standard-input test (escshow -dbg1).
inline constexpr std::string_view k_dbg_check =
    "Check STDIN, FGETPOS returned %d, set stdintst %08lx\n";
inline constexpr std::string_view k_dbg_failed = "FGETPOS returned %d, set stdintst %08lx\n";
inline constexpr std::string_view k_dbg_moved = "FGETPOS set stdintst %08lx\n";
inline constexpr std::string_view k_dbg_complete = "Check of STDIN complete\n";

}  // namespace common
