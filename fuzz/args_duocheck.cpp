// The argument scan of duocheck on any argument vector (arguments are the
// input cut at each NUL).
//
// Properties: never a crash; a refusal (status 1) writes the help screen,
// after a message unless there were no arguments at all; an acceptance
// writes nothing and names two files.
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "common/cli/args.hpp"
#include "duocheck/messages.hpp"
#include "duocheck/options.hpp"
#include "fuzz/args.hpp"

using fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Arguments args(data, size);
  const auto scan = fuzz::scan(args, duocheck::read_options, duocheck::k_help);
  if (!scan.accepted()) {
    fuzz::check_refusal(scan, args, duocheck::k_help, true);
    return 0;
  }
  const duocheck::Options& options = scan.options();
  check(scan.err.empty(), "an accepted vector gives no message");
  check(options.compare.level >= 0 && options.compare.level <= 2, "a level of 0 to 2");
  check(options.file1 != nullptr && options.file2 != nullptr, "two names");
  check(std::strlen(options.file1) <= duocheck::k_argument_limit &&
            std::strlen(options.file2) <= duocheck::k_argument_limit,
        "names within the argument limit");
  return 0;
}
