// Exercises the standard streams from a real process.
//   stream_probe out N      writes N bytes 'x' to standard output, returns 0
//   stream_probe text       writes 41 0D 0A 42 0A to standard output
//   stream_probe both       interleaves standard output and standard error
//   stream_probe position   prints the position query of standard input
//   stream_probe copy       copies standard input to standard output
#include <string_view>

#include "common/args.hpp"
#include "common/stream.hpp"

namespace {

int run(int argc, char** argv) {
  using common::std_out;
  const std::string_view what = argc > 1 ? argv[1] : "";
  if (what == "out" && argc > 2) {
    const auto count = common::parse_number(argv[2]).value_or(0);
    for (int i = 0; i < count; ++i) std_out().put('x');
  } else if (what == "text") {
    for (std::uint8_t b : {0x41, 0x0D, 0x0A, 0x42, 0x0A}) std_out().put(b);
  } else if (what == "both") {
    std_out().print("out %d\n", {1});
    common::std_err().print("err %d\n", {2});
    std_out().print("out %d\n", {3});
  } else if (what == "position") {
    const common::Position at = common::std_in().position();
    std_out().print("%d %ld\n", {at.code, at.value});
  } else if (what == "copy") {
    for (int c = common::std_in().get(); c != common::k_end_of_input; c = common::std_in().get()) {
      std_out().put(static_cast<std::uint8_t>(c));
    }
  } else {
    return common::k_exit_failure;
  }
  return common::k_exit_ok;
}

}  // namespace

int main(int argc, char** argv) { return common::program_end(run(argc, argv)); }
