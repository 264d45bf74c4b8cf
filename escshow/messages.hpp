// Every text escshow writes of its own: messages, diagnostic lines and the
// help screen.
#pragma once

#include <array>
#include <string_view>

#include "common/cli/version.hpp"

namespace escshow {

// The texts escshow shares with the other programs are in common/cli/messages.hpp.
inline constexpr std::string_view k_msg_no_marker = "No STRING after -cstr option.\n";
inline constexpr std::string_view k_msg_no_indent = "No STRING after -cind option.\n";
// After a listing of standard input whose text mode changed what was read:
// the CRs dropped, and the offset of the 0x1A that ended the input.
inline constexpr std::string_view k_msg_text_mode_crs =
    "Standard input read in text mode:  %ld CR dropped; name the file to list every byte\n";
inline constexpr std::string_view k_msg_text_mode_ctrl_z =
    "Standard input read in text mode:  %ld CR dropped, input ended at the 0x1A at offset %ld; "
    "name the file to list every byte\n";

// The answer to --version: the program, the project and its version.
inline constexpr std::string_view k_version = EOLTOOLS_ATTRIBUTION("escshow");

// The count must follow the lines: a 23rd string does not compile, while a count set too high
// leaves empty views at the end. The attribution macro has to end in a string literal, because the
// text after it is joined to it at compile time. The defaults quoted here are plain text, so a
// default changed in the options must be changed here too.
inline constexpr std::array<std::string_view, 22> k_help{
    "",
    "Displays INPUT-FILE with escapes for non-printable characters.",
    "NL characters are inserted to keep the max line length to WIDTH.",
    "Escapes:  ^N (real NL), ^R (CR), ^T (Tab), ^F (FF), and ^^ (real ^)",
    "",
    "Usage:  escshow  INPUT-FILE  OPTIONS",
    "",
    EOLTOOLS_ATTRIBUTION("escshow") ", OPTIONS include:",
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
