// The argument scan of escshow on any argument vector (arguments are the
// input cut at each NUL).
//
// Properties: never a crash; a refusal (status 1, the caller then shows the
// help screen) writes its message; an acceptance (status 0) writes
// nothing, with values no longer than the argument limit.
#include <cstdint>
#include <cstring>
#include <string>

#include "escshow/command_line.hpp"
#include "fuzz/args.hpp"

using fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Arguments args(data, size);
  escshow::Options options;
  bool accepted = false;
  const std::string err =
      fuzz::captured_error([&] { accepted = escshow::scan_arguments(args.argc(), args.argv(), options); });
  if (!accepted) {
    check(err.size() > 2 && err.ends_with("\r\n"),
          "a refusal gives its message");
    return 0;
  }
  check(err.empty(), "an accepted vector gives no message");
  for (const char* value : {options.input, options.output}) {
    check(value == nullptr || std::strlen(value) <= escshow::k_argument_limit, "names within the argument limit");
  }
  check(options.listing.marker.size() <= escshow::k_argument_limit &&
            options.listing.indent.size() <= escshow::k_argument_limit,
        "marker and indent within the argument limit");
  return 0;
}
