/*
 * Turns the argument vector into one Options value or a refusal, in a single pass from left to
 * right. Words starting with a dash change a ScanState through the option table; the others fill
 * the two file names in order. The report switch becomes a plain bool only after the last
 * argument, since later words may still change it.
 */
#include "duocheck/options.hpp"

#include <array>
#include <string_view>

#include "common/cli/args.hpp"
#include "common/cli/messages.hpp"
#include "duocheck/messages.hpp"

namespace duocheck {
namespace {

enum class ReportSwitch { unset, off, on };

// What the option words change: the options, and the report switch, which
// is settled once the scan is complete.
struct ScanState {
  Options options;
  ReportSwitch report = ReportSwitch::unset;
};

// Later words override earlier ones: "-V -v" ends at level 1, "-v -V" at level 2 with reporting
// on.
constexpr std::array<common::OptionWord<ScanState>, 6> k_option_words = {{
    {"-s", [](ScanState& s) { s.report = ReportSwitch::off; }},
    {"-q", [](ScanState& s) { s.report = ReportSwitch::off; }},
    {"-v",
     [](ScanState& s) {
       s.report = ReportSwitch::on;
       s.options.compare.level = 1;
     }},
    {"-V", [](ScanState& s) { s.options.compare.level = 2; }},
    {"-VA",
     [](ScanState& s) {
       s.options.compare.level = 2;
       s.options.compare.list_all = true;  // stays on; it counts only while the level is 2
     }},
    {"-mv",
     [](ScanState& s) {
       s.options.move = true;
       // A move is quiet unless reporting was asked for before it.
       if (s.report == ReportSwitch::unset) s.report = ReportSwitch::off;
     }},
}};

}  // namespace

common::Scanned<Options> read_options(int argc, char** argv) {
  if (argc < 2) return common::Refusal{};
  const common::Arguments args{argc, argv, std::nullopt};
  ScanState state;
  Options& options = state.options;
  int names = 0;
  for (int at = 1; at < argc; ++at) {
    const std::string_view arg = argv[at];
    if (common::argument_too_long(arg, k_argument_limit)) {
      return common::Refusal{common::k_msg_too_long, at};
    }
    // An empty argument counts as a file name, and a lone "-" as an option.
    if (!arg.empty() && arg.front() == '-') {
      if (const auto query = common::query_of(arg)) return *query;
      const auto refused = common::apply_option(k_option_words, args, at, state,
                                                common::Refusal{common::k_msg_invalid_option, arg});
      if (refused) return *refused;
    } else if (names == 0) {
      options.file1 = argv[at];
      ++names;
    } else if (names == 1) {
      options.file2 = argv[at];
      ++names;
    } else {
      return common::Refusal{common::k_msg_invalid_option, arg};
    }
  }
  if (names < 2) return common::Refusal{k_msg_files_not_specified};
  options.compare.name1 = options.file1;
  options.compare.name2 = options.file2;
  // Unset counts as on, so a plain comparison reports.
  options.compare.report = state.report != ReportSwitch::off;
  return options;
}

}  // namespace duocheck
