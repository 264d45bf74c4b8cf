// Every text duocheck writes: its help screen, its messages and its reports.
#pragma once

#include <array>
#include <string_view>

#include "common/cli/version.hpp"

namespace duocheck {

// The answer to --version: the program, the project and its version.
inline constexpr std::string_view k_version = EOLTOOLS_ATTRIBUTION("duocheck");

inline constexpr std::array<std::string_view, 15> k_help{
    "",
    "Compares two files, byte for byte, reports only if they do NOT match.",
    "",
    "Usage:  duocheck  FILE1  FILE2   OPTIONS",
    "",
    EOLTOOLS_ATTRIBUTION("duocheck") ", OPTIONS include:",
    "",
    "-s    silently, only return status even if files differ (also -q)",
    "-v    verbose mode also prints matches and file lengths",
    "-V    very verbose prints hex value of all differences",
    "-VA   very verbose prints hex value of ALL chars in both files",
    "-mv   move FILE1 to FILE2 if files match",
    "",
    "    (Options may be in any order and come anywhere on command line.)",
    "",
};

// Messages, on standard error (with the shared texts of common/cli/messages.hpp).
inline constexpr std::string_view k_msg_files_not_specified = "\nFILES not specified.\n";
inline constexpr std::string_view k_msg_cannot_find = "Cannot find %s\n";
inline constexpr std::string_view k_msg_cannot_open = "Cannot open %s\n";
// FILE1, FILE2, the standard stream's description and the name of the file
// it is: a report or message written there would change a compared file.
inline constexpr std::string_view k_msg_stream_is_input = "Cannot compare %s and %s: %s is %s\n";
// Name and the platform's wording of the error.
inline constexpr std::string_view k_msg_cannot_read = "Cannot read %s: %s\n";
// FILE1, FILE2 and the platform's wording of the error.
inline constexpr std::string_view k_msg_cannot_move = "Cannot move %s to %s: %s\n";
inline constexpr std::string_view k_reason_not_regular = "not a regular file";
// FILE1, FILE2, and the one of them whose name now denotes another file.
inline constexpr std::string_view k_msg_not_compared =
    "Cannot move %s to %s: %s is no longer the file compared\n";
// FILE1, FILE2, and the one of them whose file was written to, cut or
// otherwise changed since it was opened.
inline constexpr std::string_view k_msg_changed =
    "Cannot move %s to %s: %s has changed since it was opened\n";
// A report that cannot be written: common::k_msg_cannot_write.

// Reports, on standard output.
inline constexpr std::string_view k_report_difference = "Difference at character %ld (line %d)\n";
inline constexpr std::string_view k_report_list_header = "Differ--:               %s - %s\n";
inline constexpr std::string_view k_report_position = "%8ld:  %2.2x %c - %2.2x %c\n";
inline constexpr std::string_view k_report_match = "Match---:               %s = %s (%ld chars)\n";
inline constexpr std::string_view k_report_length =
    "STOP, File %s ends after %ld characters (%d lines)\n      File %s is LONGER\n";

}  // namespace duocheck
