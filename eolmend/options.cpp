#include "eolmend/options.hpp"

#include <array>
#include <string_view>

#include "common/args.hpp"
#include "common/messages.hpp"
#include "eolmend/messages.hpp"

namespace eolmend {
namespace {

// Longer arguments are refused; longer names later in the list are not.
constexpr std::size_t k_argument_limit = 259;

struct OptionWord {
  std::string_view word;
  void (*set)(Options&);
};

constexpr std::array<OptionWord, 12> k_option_words = {{
    {"-add", [](Options& o) { o.convert.add_cr = true; }},
    {"-rm", [](Options& o) { o.convert.add_cr = false; }},
    {"-sbl", [](Options& o) { o.convert.strip = true; }},
    {"-noskip", [](Options& o) { o.convert.no_skip = true; }},
    {"-dbg1", [](Options& o) { o.convert.debug = true; }},  // not on the help screen
    {"-q", [](Options& o) { o.convert.warn_binary = false; }},
    {"-v",
     [](Options& o) { o.convert.verbosity = 1; }},  // names on one line; not on the help screen
    {"-V", [](Options& o) { o.convert.verbosity = 2; }},  // a line per file; not on the help screen
    {"-safe", [](Options& o) { o.safe = true; }},
    {"-np", [](Options& o) { o.preserve_time = false; }},
    {"-7bit", [](Options& o) { o.convert.seven_bit = true; }},
    {"-equal", [](Options& o) { o.convert.equal_escapes = true; }},
}};

}  // namespace

common::OptionsOrExit<Options> read_options(int argc, char** argv) {
  if (argc < 1) return common::show_help(k_help);
  Options options;
  int first_name = 0;
  int rest = argc;
  std::string_view recorded;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (common::argument_too_long(arg, k_argument_limit)) {
      return common::refuse(k_help, common::k_msg_too_long, {i});
    }
    if (arg.starts_with('-')) {
      bool matched = false;
      for (const OptionWord& option : k_option_words) {
        if (arg == option.word) {
          option.set(options);
          matched = true;
          break;
        }
      }
      if (matched) continue;
      if (arg.size() >= 2 && arg[1] == 'i') {
        // -iN, or -i with the number as the next argument, whatever it begins with.
        std::string_view number = arg.substr(2);
        if (number.empty()) {
          if (i + 1 >= argc) return common::refuse(k_help, common::k_msg_no_number, {'i'});
          number = argv[++i];
        }
        const std::optional<std::int32_t> value = common::parse_number(number);
        if (!value) return common::refuse(k_help, common::k_msg_bad_number, {'i'});
        options.time_increment = *value;
        continue;
      }
      return common::refuse(k_help, k_msg_bad_argument, {arg});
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
  if (recorded.empty()) return common::refuse(k_help, k_msg_no_input);
  options.files.push_back(argv[first_name]);
  for (int i = rest; i < argc; ++i) options.files.push_back(argv[i]);
  return options;
}

}  // namespace eolmend
