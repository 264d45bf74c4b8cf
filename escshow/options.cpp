#include "escshow/options.hpp"

#include <string_view>

#include "common/args.hpp"
#include "common/messages.hpp"
#include "common/stream.hpp"
#include "escshow/messages.hpp"

namespace escshow {
namespace {

// Where an option's value stands: after its two characters (-w72), or in
// the next argument (-w 72), which is taken whatever it holds.
enum class Value { attached_or_next, next };

// The value of the option at AT, moving AT past it. Nothing after writing
// the message for a missing value (MISSING, with the option's LETTER) or for
// a value that is too long.
const char* option_value(int argc, char** argv, int& at, Value where, std::string_view missing,
                         char letter) {
  if (where == Value::attached_or_next && argv[at][2] != '\0') return argv[at] + 2;
  if (at + 1 >= argc) {
    common::std_err().print(missing, {letter});
    return nullptr;
  }
  ++at;
  if (common::argument_too_long(argv[at], k_argument_limit)) {
    common::std_err().print(common::k_msg_too_long, {at});
    return nullptr;
  }
  return argv[at];
}

// The scan itself: false after writing the message of the first wrong or
// missing argument.
bool scan(int argc, char** argv, Options& options) {
  common::Stream& err = common::std_err();
  for (int at = 1; at < argc; ++at) {
    const std::string_view arg = argv[at];
    if (common::argument_too_long(arg, k_argument_limit)) {
      err.print(common::k_msg_too_long, {at});
      return false;
    }
    if (arg.empty() || arg[0] != '-') {
      if (options.input != nullptr) {
        err.print(common::k_msg_invalid_option, {arg});
        return false;
      }
      options.input = argv[at];
      continue;
    }
    if (arg == "-qz") {
      options.compat = Compat::on;
    } else if (arg == "-noqz") {
      options.compat = Compat::off;
    } else if (arg == "-dbg1") {
      options.diagnostics = true;
    } else if (arg.size() >= 2 && arg[1] == 'c') {
      // Any other word that begins with -c is ignored.
      if (arg == "-cont") {
        options.listing.layout = Layout::continued;
      } else if (arg == "-cstr") {
        const char* marker = option_value(argc, argv, at, Value::next, k_msg_no_marker, 'c');
        if (marker == nullptr) return false;
        options.listing.marker = marker;
      } else if (arg == "-cind") {
        const char* indent = option_value(argc, argv, at, Value::next, k_msg_no_indent, 'c');
        if (indent == nullptr) return false;
        options.listing.indent = indent;
      }
    } else if (arg.size() >= 2 && arg[1] == 'w') {
      const char* text =
          option_value(argc, argv, at, Value::attached_or_next, common::k_msg_no_number, 'w');
      if (text == nullptr) return false;
      const auto width = common::parse_number(text);
      if (!width) {
        err.print(common::k_msg_bad_number, {'w'});
        return false;
      }
      options.listing.width = *width;
    } else if (arg.size() >= 2 && arg[1] == 'o') {
      const char* name =
          option_value(argc, argv, at, Value::attached_or_next, common::k_msg_no_file_name, 'o');
      if (name == nullptr) return false;
      options.output = name;
    } else {
      err.print(common::k_msg_invalid_option, {arg});
      return false;
    }
  }
  return true;
}

}  // namespace

common::OptionsOrExit<Options> read_options(int argc, char** argv) {
  Options options;
  if (!scan(argc, argv, options)) return common::show_help(k_help);
  return options;
}

}  // namespace escshow
