#include "escshow/command_line.hpp"

#include <string_view>

#include "common/args.hpp"
#include "common/stream.hpp"
#include "escshow/messages.hpp"

namespace escshow {
namespace {

enum class Take { ok, missing, too_long };

// The value of the option at AT: the rest of the argument after its two
// characters when that is not empty, else the next argument, whatever it
// holds, after the length check.
Take take_value(int argc, char** argv, int& at, bool attachable, const char*& value) {
  if (attachable && argv[at][2] != '\0') {
    value = argv[at] + 2;
    return Take::ok;
  }
  if (at + 1 >= argc) return Take::missing;
  ++at;
  if (common::argument_too_long(argv[at], k_argument_limit)) return Take::too_long;
  value = argv[at];
  return Take::ok;
}

// Reports a value that could not be taken; ok when it could.
bool taken(Take take, int at, std::string_view missing, char letter) {
  if (take == Take::ok) return true;
  if (take == Take::too_long) {
    common::std_err().print(common::k_msg_too_long, {at});
  } else {
    common::std_err().print(missing, {letter});
  }
  return false;
}

}  // namespace

bool scan_arguments(int argc, char** argv, Options& options) {
  common::Stream& err = common::std_err();
  for (int at = 1; at < argc; ++at) {
    const std::string_view arg = argv[at];
    if (common::argument_too_long(arg, k_argument_limit)) {
      err.print(common::k_msg_too_long, {at});
      return false;
    }
    if (arg.empty() || arg[0] != '-') {
      if (options.input != nullptr) {
        err.print(k_msg_invalid_option, {arg});
        return false;
      }
      options.input = argv[at];
      continue;
    }
    if (arg == "-qz") {
      options.compat = true;
    } else if (arg == "-noqz") {
      options.compat = false;
    } else if (arg == "-dbg1") {
      options.diagnostics = true;
    } else if (arg.size() >= 2 && arg[1] == 'c') {
      // Any other word that begins with -c is ignored.
      const char* value = nullptr;
      if (arg == "-cont") {
        options.listing.layout = Layout::continued;
      } else if (arg == "-cstr") {
        if (!taken(take_value(argc, argv, at, false, value), at, k_msg_no_marker, 'c')) return false;
        options.listing.marker = value;
      } else if (arg == "-cind") {
        if (!taken(take_value(argc, argv, at, false, value), at, k_msg_no_indent, 'c')) return false;
        options.listing.indent = value;
      }
    } else if (arg.size() >= 2 && arg[1] == 'w') {
      const char* value = nullptr;
      if (!taken(take_value(argc, argv, at, true, value), at, k_msg_no_number, 'w')) return false;
      const auto width = common::parse_number(value);
      if (!width) {
        err.print(k_msg_bad_number, {'w'});
        return false;
      }
      options.listing.width = *width;
    } else if (arg.size() >= 2 && arg[1] == 'o') {
      const char* value = nullptr;
      if (!taken(take_value(argc, argv, at, true, value), at, k_msg_no_file_name, 'o')) return false;
      options.output = value;
    } else {
      err.print(k_msg_invalid_option, {arg});
      return false;
    }
  }
  return true;
}

}  // namespace escshow
