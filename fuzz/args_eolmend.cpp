// The argument scan of eolmend on any argument vector (arguments are the
// input cut at each NUL).
//
// Properties: never a crash; a refusal (status 1) writes a message and then
// the help screen, and nothing else; an acceptance (status 0) writes nothing
// and names a file list that lies within the vector and begins with a name.
#include <cstdint>
#include <string>

#include "common/args.hpp"
#include "eolmend/messages.hpp"
#include "eolmend/options.hpp"
#include "fuzz/args.hpp"

using fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string help = fuzz::captured_error([] { common::write_help(eolmend::k_help); });
  fuzz::Arguments args(data, size);
  std::optional<eolmend::ScanResult> scan;
  const std::string err = fuzz::captured_error([&] { scan = eolmend::scan_arguments(args.argc(), args.argv()); });
  if (!scan) {
    check(err.size() > help.size() && err.ends_with(help), "a refusal gives a message and the help screen");
    return 0;
  }
  check(err.empty(), "an accepted vector gives no message");
  const int first = scan->first_name;
  check(first >= 1 && first < args.argc(), "the first name lies within the vector");
  check(scan->rest > first && scan->rest <= args.argc(), "the rest of the names lies within the vector");
  const std::string_view name = args.argv()[first];
  check(!name.empty() && name[0] != '-', "the first name is a name");
  check(scan->options.convert.verbosity >= 0 && scan->options.convert.verbosity <= 2, "a verbosity of 0 to 2");
  return 0;
}
