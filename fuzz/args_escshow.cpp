// The argument scan of escshow on any argument vector (arguments are the
// input cut at each NUL).
//
// Properties: never a crash; a refusal (status 1) writes its message and
// the help screen; an acceptance writes nothing, with values no longer than
// the argument limit.
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "common/cli/args.hpp"
#include "escshow/messages.hpp"
#include "escshow/options.hpp"
#include "fuzz/args.hpp"

using fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Arguments args(data, size);
  const auto scan = fuzz::scan(args, escshow::read_options, escshow::k_help);
  if (!scan.accepted()) {
    fuzz::check_refusal(scan, args, escshow::k_help, false);
    return 0;
  }
  const escshow::Options& options = scan.options();
  check(scan.err.empty(), "an accepted vector gives no message");
  for (const char* value : {options.input, options.output}) {
    check(value == nullptr || std::strlen(value) <= escshow::k_argument_limit,
          "names within the argument limit");
  }
  check(options.listing.marker.size() <= escshow::k_argument_limit &&
            options.listing.indent.size() <= escshow::k_argument_limit,
        "marker and indent within the argument limit");
  return 0;
}
