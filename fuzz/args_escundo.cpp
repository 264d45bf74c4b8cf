// The argument scan of escundo on any argument vector (arguments are the
// input cut at each NUL).
//
// Properties: never a crash; a refusal (status 1, the caller then shows the
// help screen) writes its message; an acceptance (status 0) writes
// nothing, with names no longer than the argument limit.
#include <cstdint>
#include <cstring>
#include <string>

#include "escundo/command_line.hpp"
#include "fuzz/args.hpp"

using fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Arguments args(data, size);
  std::optional<escundo::Options> scan;
  const std::string err = fuzz::captured_error([&] { scan = escundo::scan_arguments(args.argc(), args.argv()); });
  if (!scan) {
    check(err.size() > 2 && err.ends_with("\r\n"),
          "a refusal gives its message");
    return 0;
  }
  check(err.empty(), "an accepted vector gives no message");
  for (const char* name : {scan->input_name, scan->output_name}) {
    check(name == nullptr || std::strlen(name) <= escundo::k_argument_limit, "names within the argument limit");
  }
  return 0;
}
