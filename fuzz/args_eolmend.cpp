// The argument scan of eolmend on any argument vector (arguments are the
// input cut at each NUL).
//
// Properties: never a crash; a refusal (status 1) writes a message and then
// the help screen, and nothing else; an acceptance writes nothing and names
// a file list of arguments from the vector that begins with a name.
#include <algorithm>
#include <cstdint>
#include <string>

#include "common/cli/args.hpp"
#include "eolmend/messages.hpp"
#include "eolmend/options.hpp"
#include "fuzz/args.hpp"

using fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Arguments args(data, size);
  const auto scan = fuzz::scan(args, eolmend::read_options, eolmend::k_help);
  if (!scan.accepted()) {
    fuzz::check_refusal(scan, args, eolmend::k_help, false);
    return 0;
  }
  const eolmend::Options& options = scan.options();
  check(scan.err.empty(), "an accepted vector gives no message");
  check(!options.files.empty(), "an accepted vector names a file");
  char** const first = args.argv() + 1;
  char** const end = args.argv() + args.argc();
  for (const char* name : options.files) {
    check(std::find(first, end, name) != end, "every name is an argument of the vector");
  }
  const std::string_view name = options.files.front();
  check(!name.empty() && name[0] != '-', "the first name is a name");
  check(options.convert.verbosity >= 0 && options.convert.verbosity <= 2, "a verbosity of 0 to 2");
  return 0;
}
