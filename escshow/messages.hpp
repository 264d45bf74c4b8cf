// Every text escshow writes of its own: messages, diagnostic lines and the
// help screen.
#pragma once

#include <array>
#include <string_view>

namespace escshow {

inline constexpr std::string_view k_msg_no_number = "No number specified after -%c option.\n";
inline constexpr std::string_view k_msg_bad_number = "Bad number after -%c option.\n";
inline constexpr std::string_view k_msg_no_file_name = "No file name specified after -%c option.\n";
inline constexpr std::string_view k_msg_no_marker = "No STRING after -cstr option.\n";
inline constexpr std::string_view k_msg_no_indent = "No STRING after -cind option.\n";
inline constexpr std::string_view k_msg_invalid_option = "Invalid option:  %s\n";
inline constexpr std::string_view k_msg_cannot_open_input = "Cannot open INPUT-FILE:  %s\n";
inline constexpr std::string_view k_msg_cannot_open_output = "Cannot open OUTPUT-FILE:  %s\n";
inline constexpr std::string_view k_msg_output_is_input =
    "OUTPUT-FILE is INPUT-FILE, not overwritten:  %s\n";
// The name (or the stream's description) and the platform's wording.
inline constexpr std::string_view k_msg_cannot_read_input = "Cannot read INPUT-FILE:  %s: %s\n";
inline constexpr std::string_view k_msg_cannot_write_output = "Cannot write OUTPUT-FILE:  %s: %s\n";
inline constexpr std::string_view k_standard_input_name = "standard input";
inline constexpr std::string_view k_standard_output_name = "standard output";

// Diagnostic lines of the standard-input test (-dbg1).
inline constexpr std::string_view k_dbg_check =
    "Check STDIN, FGETPOS returned %d, set stdintst %08lx\n";
inline constexpr std::string_view k_dbg_failed = "FGETPOS returned %d, set stdintst %08lx\n";
inline constexpr std::string_view k_dbg_moved = "FGETPOS set stdintst %08lx\n";
inline constexpr std::string_view k_dbg_complete = "Check of STDIN complete\n";

inline constexpr std::array<std::string_view, 22> k_help{
    "",
    "Displays INPUT-FILE with escapes for non-printable characters.",
    "NL characters are inserted to keep the max line length to WIDTH.",
    "Escapes:  ^N (real NL), ^R (CR), ^T (Tab), ^F (FF), and ^^ (real ^)",
    "",
    "Usage:  escshow  INPUT-FILE  OPTIONS",
    "",
    "escshow 1.0 (eoltools), OPTIONS include:",
    "",
    "-w ##             specifies maxinum line WIDTH, default is 79",
    "-o OUTPUT-FILE    default is standard output",
    "-qz               qzlink KOLV rules compatability, also use:",
    "                  additional escapes:  ^!, ^&, ^*, ^?, ^[, and ^]",
    "-noqz             do not use additional escapes, the default",
    "-cont             continued output, do not add ^N, instead add",
    "-cstr STRING      STRING to indicate line wraps to next line (dflt: ' \\')",
    "-cind STRING      preceed continued lines with STRING (default: '    ')",
    "",
    "    Options may be in any order and come before input file name.",
    "    If input file name is omitted, standard input is assumed.",
    "    The space after the -w or -o option is optional.",
    "",
};

}  // namespace escshow
