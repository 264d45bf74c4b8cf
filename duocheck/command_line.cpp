#include "duocheck/command_line.hpp"

#include <string_view>

#include "common/args.hpp"
#include "common/stream.hpp"
#include "duocheck/texts.hpp"

namespace duocheck {
namespace {

enum class ReportSwitch { unset, off, on };

// Applies the option word ARG; false when it is none of the six.
bool apply_option(std::string_view arg, Settings& s, ReportSwitch& report) {
  if (arg == "-s" || arg == "-q") {
    report = ReportSwitch::off;
  } else if (arg == "-v") {
    report = ReportSwitch::on;
    s.level = 1;
  } else if (arg == "-V") {
    s.level = 2;
  } else if (arg == "-VA") {
    s.level = 2;
    s.list_all = true;  // stays on; it counts only while the level is 2
  } else if (arg == "-mv") {
    s.move = true;
    // A move is quiet unless reporting was asked for before it.
    if (report == ReportSwitch::unset) report = ReportSwitch::off;
  } else {
    return false;
  }
  return true;
}

std::optional<Settings> refuse(std::string_view message, std::initializer_list<common::Arg> args) {
  common::std_err().print(message, args);
  common::write_help(k_help);
  return std::nullopt;
}

}  // namespace

std::optional<Settings> scan_arguments(int argc, char** argv) {
  if (argc < 2) {
    common::write_help(k_help);
    return std::nullopt;
  }
  Settings s;
  ReportSwitch report = ReportSwitch::unset;
  int names = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (common::argument_too_long(arg, k_argument_limit)) {
      return refuse(common::k_msg_too_long, {i});
    }
    if (!arg.empty() && arg.front() == '-') {
      if (!apply_option(arg, s, report)) return refuse(k_msg_invalid_option, {arg});
    } else if (names == 0) {
      s.file1 = arg;
      ++names;
    } else if (names == 1) {
      s.file2 = arg;
      ++names;
    } else {
      return refuse(k_msg_invalid_option, {arg});
    }
  }
  if (names < 2) return refuse(k_msg_files_not_specified, {});
  s.report = report != ReportSwitch::off;
  return s;
}

}  // namespace duocheck
