/*
 * Turns the argument vector into an Options value in one left-to-right pass. Option words go
 * through a table whose entries each write one setting, and anything without a leading dash is
 * taken as the input name. The first refusal or query ends the pass and is returned in place of
 * the options.
 */
#include "escshow/options.hpp"

#include <array>
#include <string_view>

#include "common/cli/args.hpp"
#include "common/cli/messages.hpp"
#include "escshow/messages.hpp"

namespace escshow {
namespace {

bool take_width(Options& options, const char* text) {
  const auto width = common::parse_number(text);
  if (!width) return false;
  options.listing.width = *width;
  return true;
}

// The marker and indent become views of the argument text itself, not copies, so that text must
// outlive the options.
constexpr std::array<common::OptionWord<Options>, 8> k_option_words = {{
    {"-qz", [](Options& o) { o.compat = Compat::on; }},
    {"-noqz", [](Options& o) { o.compat = Compat::off; }},
    {"-dbg1", [](Options& o) { o.diagnostics = true; }},  // not on the help screen
    {"-cont", [](Options& o) { o.listing.layout = Layout::continued; }},
    {"-cstr",
     common::ValueAt::next,
     {k_msg_no_marker},
     [](Options& o, const char* marker) { o.listing.marker = marker; }},
    {"-cind",
     common::ValueAt::next,
     {k_msg_no_indent},
     [](Options& o, const char* indent) { o.listing.indent = indent; }},
    // Any argument that begins with -w or -o; its value may be attached.
    {"-w",
     common::ValueAt::attached_or_next,
     {common::k_msg_no_number, 'w'},
     take_width,
     {common::k_msg_bad_number, 'w'}},
    common::k_output_option<Options>,
}};

}  // namespace

common::Scanned<Options> read_options(int argc, char** argv) {
  const common::Arguments args{argc, argv, k_argument_limit};
  Options options;
  for (int at = 1; at < argc; ++at) {
    const std::string_view arg = argv[at];
    if (common::argument_too_long(arg, k_argument_limit)) {
      return common::Refusal{common::k_msg_too_long, at};
    }
    // An empty argument counts as an input name, and testing for it first keeps arg[0] in range.
    // With "a b", b is refused because a already filled the input.
    if (arg.empty() || arg[0] != '-') {
      if (options.input != nullptr) return common::Refusal{common::k_msg_invalid_option, arg};
      options.input = argv[at];
      continue;
    }
    if (const auto query = common::query_of(arg)) return *query;
    // Any other word that begins with -c is ignored.
    std::optional<common::Refusal> unknown;
    // A lone "-" is refused here, while "-cxyz" leaves the refusal unset.
    if (arg.size() < 2 || arg[1] != 'c')
      unknown = common::Refusal{common::k_msg_invalid_option, arg};
    const auto refused = common::apply_option(k_option_words, args, at, options, unknown);
    if (refused) return *refused;
  }
  return options;
}

}  // namespace escshow
