// The argument scan of duocheck on any argument vector (arguments are the
// input cut at each NUL).
//
// Properties: never a crash; a refusal (status 1) writes the help screen,
// after a message unless there were no arguments at all; an acceptance
// (status 0) writes nothing and names two files.
#include <cstdint>
#include <string>

#include "common/args.hpp"
#include "duocheck/command_line.hpp"
#include "duocheck/texts.hpp"
#include "fuzz/args.hpp"

using fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string help = fuzz::captured_error([] { common::write_help(duocheck::k_help); });
  fuzz::Arguments args(data, size);
  std::optional<duocheck::Settings> scan;
  const std::string err = fuzz::captured_error([&] { scan = duocheck::scan_arguments(args.argc(), args.argv()); });
  if (!scan) {
    check(err.ends_with(help), "a refusal ends with the help screen");
    check(err.size() > help.size() || args.argc() < 2, "a refusal of arguments gives a message");
    return 0;
  }
  check(err.empty(), "an accepted vector gives no message");
  check(scan->level >= 0 && scan->level <= 2, "a level of 0 to 2");
  check(scan->file1.size() <= duocheck::k_argument_limit && scan->file2.size() <= duocheck::k_argument_limit,
        "names within the argument limit");
  return 0;
}
