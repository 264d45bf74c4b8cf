/*
 * Collects an input and an output name from the arguments, and writes the message itself at the
 * first bad one. Both names point into argv, which must outlive the Options. A repeated -o
 * replaces the earlier name, while a second input name is refused.
 */
#include "escundo/command_line.hpp"

#include <string_view>

#include "common/args.hpp"
#include "common/stream.hpp"
#include "escshow/messages.hpp"

namespace escundo {

std::optional<Options> scan_arguments(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (common::argument_too_long(arg, k_argument_limit)) {
      common::std_err().print(common::k_msg_too_long, {i});
      return std::nullopt;
    }
    if (arg.size() >= 2 && arg[0] == '-' && arg[1] == 'o') {
      // -oNAME, or -o and the name as the next argument, whatever it holds.
      if (arg.size() > 2) {
        options.output_name = argv[i] + 2;
        continue;
      }
      // Moving the index onto the value keeps the loop from taking it for an input name. With -o
      // as the sole argument, argc is 2 and i becomes 2, so no name is left.
      if (++i == argc) {
        common::std_err().print(escshow::k_msg_no_file_name, {'o'});
        return std::nullopt;
      }
      if (common::argument_too_long(argv[i], k_argument_limit)) {
        common::std_err().print(common::k_msg_too_long, {i});
        return std::nullopt;
      }
      options.output_name = argv[i];
    } else if (arg.starts_with('-') || options.input_name != nullptr) {
      common::std_err().print(escshow::k_msg_invalid_option, {arg});
      return std::nullopt;
    } else {
      options.input_name = argv[i];
    }
  }
  return options;
}

}  // namespace escundo
