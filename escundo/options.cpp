#include "escundo/options.hpp"

#include <string_view>

#include "common/messages.hpp"
#include "escundo/messages.hpp"

namespace escundo {

common::OptionsOrExit<Options> read_options(int argc, char** argv) {
  // No arguments at all: only the help screen, whatever standard input holds.
  if (argc < 2) return common::show_help(k_help);
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (common::argument_too_long(arg, k_argument_limit)) {
      return common::refuse(k_help, common::k_msg_too_long, {i});
    }
    if (arg.size() >= 2 && arg[0] == '-' && arg[1] == 'o') {
      // -oNAME, or -o and the name as the next argument, whatever it holds.
      if (arg.size() > 2) {
        options.output = argv[i] + 2;
        continue;
      }
      if (++i == argc) return common::refuse(k_help, common::k_msg_no_file_name, {'o'});
      if (common::argument_too_long(argv[i], k_argument_limit)) {
        return common::refuse(k_help, common::k_msg_too_long, {i});
      }
      options.output = argv[i];
    } else if (arg.starts_with('-') || options.input != nullptr) {
      return common::refuse(k_help, common::k_msg_invalid_option, {arg});
    } else {
      options.input = argv[i];
    }
  }
  return options;
}

}  // namespace escundo
