#include "eolmend/options.hpp"

#include <array>
#include <string_view>

#include "common/cli/args.hpp"
#include "common/cli/messages.hpp"
#include "eolmend/messages.hpp"

namespace eolmend {
namespace {

// Longer arguments are refused; longer names later in the list are not.
constexpr std::size_t k_argument_limit = 259;

bool take_increment(Options& options, const char* text) {
  const std::optional<std::int32_t> value = common::parse_number(text);
  if (!value) return false;
  options.time_increment = *value;
  return true;
}

constexpr std::array<common::OptionWord<Options>, 14> k_option_words = {{
    {"-add", [](Options& o) { o.convert.add_cr = true; }},
    {"-rm", [](Options& o) { o.convert.add_cr = false; }},
    {"-sbl", [](Options& o) { o.convert.strip = true; }},
    {"-noskip", [](Options& o) { o.convert.no_skip = true; }},
    {"-dbg1", [](Options& o) { o.convert.debug = true; }},  // not on the help screen
    {"-q", [](Options& o) { o.convert.warn_binary = false; }},
    // Names on one line, or a line per file; neither is on the help screen.
    {"-v", [](Options& o) { o.convert.verbosity = 1; }},
    {"-V", [](Options& o) { o.convert.verbosity = 2; }},
    {"-safe", [](Options& o) { o.safe = true; }},
    {"-np", [](Options& o) { o.preserve_time = false; }},
    {"-7bit", [](Options& o) { o.convert.seven_bit = true; }},
    {"-equal", [](Options& o) { o.convert.equal_escapes = true; }},
    // Not on the help screen, whose lines are fixed.
    {"-check", [](Options& o) { o.check = true; }},
    // -iN, or -i and the number as the next argument, whatever it begins with.
    {"-i",
     common::ValueAt::attached_or_next,
     {common::k_msg_no_number, 'i'},
     take_increment,
     {common::k_msg_bad_number, 'i'}},
}};

}  // namespace

common::Scanned<Options> read_options(int argc, char** argv) {
  if (argc < 1) return common::Refusal{};
  // The value after -i is not held to the length rule.
  const common::Arguments args{argc, argv, std::nullopt};
  Options options;
  int first_name = 0;
  int rest = argc;
  std::string_view recorded;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (common::argument_too_long(arg, k_argument_limit)) {
      return common::Refusal{common::k_msg_too_long, i};
    }
    if (arg.starts_with('-')) {
      if (const auto query = common::query_of(arg)) return *query;
      const auto refused = common::apply_option(k_option_words, args, i, options,
                                                common::Refusal{k_msg_bad_argument, arg});
      if (refused) return *refused;
      continue;
    }
    if (recorded.empty()) {
      // An empty name counts as none, so the scan goes on.
      recorded = arg;
      first_name = i;
      continue;
    }
    // The second name ends the scan: from here on every argument is a name.
    rest = i;
    break;
  }
  if (recorded.empty()) return common::Refusal{k_msg_no_input};
  options.files.push_back(argv[first_name]);
  for (int i = rest; i < argc; ++i) options.files.push_back(argv[i]);
  return options;
}

}  // namespace eolmend
