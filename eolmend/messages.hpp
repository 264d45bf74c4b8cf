// Every text that eolmend prints, each in one place.
#pragma once

#include <array>
#include <string_view>

#include "common/cli/version.hpp"

namespace eolmend {

// Argument scan (with the shared texts of common/cli/messages.hpp).
inline constexpr std::string_view k_msg_bad_argument = "Bad argument:  %s\n";
// Also given when every name on the command line is an empty string, as read_options() counts an
// empty argument as no name.
inline constexpr std::string_view k_msg_no_input = "No INPUT-FILE specified.\n";

// Per-file checks and the replacement cycle (error stream).
inline constexpr std::string_view k_msg_skip_access = "SKIP %s (missing, or no access)\n";
// Tied to the temporary name, which Keys in workers.cpp takes to depend on the folder and the name
// without its last character: a.txt and a.txs share one.
inline constexpr std::string_view k_msg_skip_plus =
    "SKIP %s (cannot process files ending with +)\n";
inline constexpr std::string_view k_msg_skip_symlink = "SKIP %s (symbolic link)\n";
// The file is left alone here too, but the text lacks the word SKIP, so a search of the output for
// SKIP misses it.
inline constexpr std::string_view k_msg_not_regular = "%s: Not a regular file\n";
// Only a stream that writes to a regular file can lead here, as with output redirected into one of
// the inputs; a terminal or a pipe cannot.
inline constexpr std::string_view k_msg_skip_std_out = "SKIP %s (is standard output)\n";
inline constexpr std::string_view k_msg_skip_std_err = "SKIP %s (is standard error)\n";
inline constexpr std::string_view k_msg_skip_append_only = "SKIP %s (append-only or immutable)\n";
inline constexpr std::string_view k_msg_skip_locked = "SKIP %s (locked by another process)\n";
// Needs -safe. Without it the file at the temporary name is deleted first, and the next message
// tells when that fails.
inline constexpr std::string_view k_msg_skip_existing_temp = "SKIP %s (existing temp file)\n";
inline constexpr std::string_view k_msg_skip_cannot_delete = "SKIP %s (cannot delete)\n";
inline constexpr std::string_view k_msg_skip_cannot_open = "SKIP %s (cannot open)\n";
inline constexpr std::string_view k_msg_skip_cannot_open_output = "SKIP %s (cannot open output)\n";
inline constexpr std::string_view k_msg_skip_read_error = "SKIP %s (read error: %s)\n";
// With several workers, a file whose start() fails for a shared resource such as disk space
// (ENOSPC) is not reported at once. It is converted again after the workers have ended, and is
// reported only if it fails then too.
inline constexpr std::string_view k_msg_skip_write_error = "SKIP %s (write error: %s)\n";
inline constexpr std::string_view k_msg_skip_changed = "SKIP %s (changed while converting)\n";
inline constexpr std::string_view k_msg_skip_ownership =
    "SKIP %s (cannot keep owner and group: %s)\n";
inline constexpr std::string_view k_msg_skip_xattrs =
    "SKIP %s (cannot keep extended attributes: %s)\n";
inline constexpr std::string_view k_msg_skip_mode = "SKIP %s (cannot set permissions: %s)\n";
// The second name is the temporary file's, which now belongs to another process.
inline constexpr std::string_view k_msg_skip_temp_replaced =
    "SKIP %s (not replaced, %s was replaced by another process)\n";
// No Skip reason stands for this: failing to keep the times does not by itself count as skipping
// the file.
inline constexpr std::string_view k_msg_times_not_kept = "%s: date/time not preserved: %s\n";
// Here the converted result is kept beside the input, so the text must tell the user where to find
// it.
inline constexpr std::string_view k_msg_skip_not_replaced =
    "SKIP %s (not replaced, the converted copy is %s)\n";

// Per-file reports (standard output).
inline constexpr std::string_view k_report_name = "%s ";
inline constexpr std::string_view k_report_lines = "%-14s\tlines =\t%d\n";
// -check: a file the run would change.
inline constexpr std::string_view k_report_would_change = "%s\n";

// Conversion engine: binary stops by verbosity, the kept-binary report, the
// 8-bit warning and the diagnostic lines.
inline constexpr std::string_view k_msg_binary_quiet = "SKIP %s (binary data)\n";
// Ends in a space, without a newline, because -v lists the files on one line.
inline constexpr std::string_view k_msg_binary_short =
    "%s (SKIPPED binary, line %d, byte %d %02x) ";
inline constexpr std::string_view k_msg_binary_long =
    "%-14s\tSKIP (binary data, line %d, byte %d %02x)\n";
// For -noskip, where the conversion goes on past the binary byte; hence no SKIP, unlike the text
// above.
inline constexpr std::string_view k_msg_binary_kept =
    "%-14s\t (binary data, line %d, byte %d %02x)\n";
inline constexpr std::string_view k_msg_eight_bit = "Warning:  contains %c - x%02x (line %d)\n";
// nllast tells whether the last byte written was an NL. Under -dbg1 same_prefix() handles nothing,
// so its bulk count does not pass over line ends.
inline constexpr std::string_view k_dbg_cr = "CR line %d nllast=%d strip=%d\n";
inline constexpr std::string_view k_dbg_strip = "STRIPln\n";

// The answer to --version: the program, the project and its version.
inline constexpr std::string_view k_version = EOLTOOLS_ATTRIBUTION("eolmend");

// The size must follow the list: one line too many does not compile, but one too few leaves an
// empty entry at the end without an error. The options -dbg1, -v, -V and -check are accepted
// though not listed.
inline constexpr std::array<std::string_view, 22> k_help = {
    "",
    "This command adds CR's to the specified INPUT-FILE(s).",
    "Multiple CR's in a row are always removed, even in middle of a line.",
    "The result replaces the original file; the date/time is preserved.",
    "",
    "Usage:  eolmend   [ OPTIONS ]  INPUT-FILE  ...",
    "",
    EOLTOOLS_ATTRIBUTION("eolmend") ", OPTIONS include:",
    "",
    "   -add         add CR before NL (the default on a PC)",
    "   -rm          turn CRNL into NL (the default on a Unix system)",
    "   -q           quietly, supress warning about binary files",
    "   -sbl         Strip blank lines (white space is not blank)",
    "   -noskip      Do not skip binary files",
    "   -safe        never over-write a pre-existing temp file",
    "   -np          do not preserve the date/time",
    "   -i ####      Increment current time by #### (-3600 = minus 1hr)",
    "   -7bit        convert various 8 bit characters to 7 bit",
    "   -equal       remove equal sign escapes",
    "",
    "(Options may be in any order and come before first INPUT-FILE.)",
    "",
};

}  // namespace eolmend
