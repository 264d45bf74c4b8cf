// The argument scan of escundo on any argument vector (arguments are the
// input cut at each NUL).
//
// Properties: never a crash; a refusal (status 1) writes the help screen,
// after a message unless there were no arguments at all; an acceptance
// writes nothing, with names no longer than the argument limit.
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "common/cli/args.hpp"
#include "escundo/messages.hpp"
#include "escundo/options.hpp"
#include "fuzz/args.hpp"

using fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Arguments args(data, size);
  const auto scan = fuzz::scan(args, escundo::read_options, escundo::k_help);
  if (!scan.accepted()) {
    fuzz::check_refusal(scan, args, escundo::k_help, true);
    return 0;
  }
  check(scan.err.empty(), "an accepted vector gives no message");
  for (const char* name : {scan.options().input, scan.options().output}) {
    check(name == nullptr || std::strlen(name) <= escundo::k_argument_limit,
          "names within the argument limit");
  }
  return 0;
}
