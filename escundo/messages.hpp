// Every text escundo writes of its own: the help screen. The messages it
// shares with escshow are in common/cli/messages.hpp.
#pragma once

#include <array>
#include <string_view>

#include "common/cli/version.hpp"

namespace escundo {

// The answer to --version: the program, the project and its version.
inline constexpr std::string_view k_version = EOLTOOLS_ATTRIBUTION("escundo");

inline constexpr std::array<std::string_view, 14> k_help = {
    "",
    "Takes a file produced by ESCSHOW or ESCENTRY which contains escapes",
    "for non-printable characters, and turns it back into a binary file.",
    "",
    "Usage:  escundo  INPUT-FILE  OPTION",
    "",
    EOLTOOLS_ATTRIBUTION("escundo") ", the only OPTION is:",
    "",
    "-o OUTPUT-FILE    default is standard output (be sure to use this",
    "                  option with binary files to avoid extra ^R chars)",
    "",
    "    The option can come before input file name.  If the input file name",
    "    is omitted, standard input is assumed; however, -o is then required.",
    "",
};

}  // namespace escundo
