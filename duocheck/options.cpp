#include "duocheck/options.hpp"

#include <string_view>

#include "common/args.hpp"
#include "common/messages.hpp"
#include "duocheck/messages.hpp"

namespace duocheck {
namespace {

enum class ReportSwitch { unset, off, on };

// Applies the option word ARG; false when it is none of the six.
bool apply_option(std::string_view arg, Options& options, ReportSwitch& report) {
  CompareOptions& s = options.compare;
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
    options.move = true;
    // A move is quiet unless reporting was asked for before it.
    if (report == ReportSwitch::unset) report = ReportSwitch::off;
  } else {
    return false;
  }
  return true;
}

}  // namespace

common::OptionsOrExit<Options> read_options(int argc, char** argv) {
  if (argc < 2) return common::show_help(k_help);
  Options options;
  ReportSwitch report = ReportSwitch::unset;
  int names = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (common::argument_too_long(arg, k_argument_limit)) {
      return common::refuse(k_help, common::k_msg_too_long, {i});
    }
    if (!arg.empty() && arg.front() == '-') {
      if (!apply_option(arg, options, report)) {
        return common::refuse(k_help, common::k_msg_invalid_option, {arg});
      }
    } else if (names == 0) {
      options.file1 = argv[i];
      ++names;
    } else if (names == 1) {
      options.file2 = argv[i];
      ++names;
    } else {
      return common::refuse(k_help, common::k_msg_invalid_option, {arg});
    }
  }
  if (names < 2) return common::refuse(k_help, k_msg_files_not_specified);
  options.compare.name1 = options.file1;
  options.compare.name2 = options.file2;
  options.compare.report = report != ReportSwitch::off;
  return options;
}

}  // namespace duocheck
