/*
 * Makes one left-to-right pass over the arguments, in which words starting with a dash go to the
 * query check and then the option table, and the one other word allowed becomes the input name.
 */
#include "escundo/options.hpp"

#include <array>
#include <string_view>

#include "common/cli/messages.hpp"

namespace escundo {
namespace {

constexpr std::array<common::OptionWord<Options>, 1> k_option_words = {{
    common::k_output_option<Options>,
}};

}  // namespace

common::Scanned<Options> read_options(int argc, char** argv) {
  // No arguments at all: only the help screen, whatever standard input holds.
  if (argc < 2) return common::Refusal{};
  const common::Arguments args{argc, argv, k_argument_limit};
  Options options;
  for (int at = 1; at < argc; ++at) {
    const std::string_view arg = argv[at];
    if (common::argument_too_long(arg, k_argument_limit)) {
      return common::Refusal{common::k_msg_too_long, at};
    }
    if (arg.starts_with('-')) {
      // Ends the scan at once, so "a --help b c" is a query, while "a b --help" is already refused
      // at b.
      if (const auto query = common::query_of(arg)) return *query;
      const auto refused = common::apply_option(k_option_words, args, at, options,
                                                common::Refusal{common::k_msg_invalid_option, arg});
      if (refused) return *refused;
    } else if (options.input != nullptr) {
      return common::Refusal{common::k_msg_invalid_option, arg};
    } else {
      // Points into argv without copying. An empty argument lands here too and counts as a name,
      // since only null means standard input.
      options.input = argv[at];
    }
  }
  return options;
}

}  // namespace escundo
