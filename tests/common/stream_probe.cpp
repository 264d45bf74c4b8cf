// Exercises the standard streams from a real process.
//   stream_probe out N      writes N bytes 'x' to standard output, returns 0
//   stream_probe text       writes 41 0D 0A 42 0A to standard output
//   stream_probe both       interleaves standard output and standard error
//   stream_probe position   prints the position query of standard input
//   stream_probe copy       copies standard input to standard output
//   stream_probe mix SEED   a seeded run of writes to both outputs, flushes,
//                           reads and position queries of standard input,
//                           ending at a seeded step or at the end of input;
//                           an even SEED lets a file on standard output
//                           take whole blocks per write
//
// Built twice: as stream_probe on the stream layer as the programs have it,
// and as stream_probe_512 on a layer that moves 512 bytes per request.
#include <cstdint>
#include <random>
#include <string>
#include <string_view>

#include "common/cli/args.hpp"
#include "common/streams/stream.hpp"
#include "tests/support/stream_bytes.hpp"

namespace {

using stream_bytes::get;

std::uint8_t random_byte(std::mt19937& rng) {
  // Mostly line ends and CR, which the text mode translates or drops.
  static constexpr std::string_view k_common = "ab\n\r\n";
  const std::uint32_t r = rng();
  return r % 4 == 0 ? static_cast<std::uint8_t>(r >> 8)
                    : static_cast<std::uint8_t>(k_common[(r >> 8) % k_common.size()]);
}

std::string random_text(std::mt19937& rng, std::size_t size) {
  std::string text;
  for (std::size_t i = 0; i < size; ++i) text.push_back(static_cast<char>(random_byte(rng)));
  return text;
}

void mix(std::uint32_t seed) {
  // Standard output on a file in whole blocks, as a program that reads only
  // named files has it: the merged output must not show it either.
  if (seed % 2 == 0) common::standard_output_in_blocks();
  common::StreamWriter& out = common::std_out();
  common::StreamWriter& err = common::std_err();
  common::StreamReader& in = common::std_in();
  std::mt19937 rng(seed);
  const bool to_the_end = seed % 4 == 0;
  const std::uint32_t last_step = to_the_end ? 100000 : rng() % 1200;
  for (std::uint32_t step = 0; step < last_step && !(to_the_end && in.eof()); ++step) {
    const std::uint32_t what = rng() % 100;
    const std::uint32_t size = rng() % 1500;
    if (what < 25) {
      for (std::uint32_t i = 0; i < size; ++i) out.put(random_byte(rng));
    } else if (what < 40) {
      out.write(random_text(rng, size * 3));
    } else if (what < 45) {
      out.print("%s %d\n", {"step", step});
    } else if (what < 50) {
      err.print("err %d\n", {step});
    } else if (what < 52) {
      // Longer than the staging of an unbuffered stream.
      err.write(random_text(rng, size * 4));
    } else if (what < 54) {
      err.put(random_byte(rng));
    } else if (what < 57) {
      out.flush();
    } else if (what < 75) {
      for (std::uint32_t i = 0; i < size; ++i) {
        const int c = get(in);
        if (c == common::k_end_of_input) {
          out.print("<end %d %d>", {in.eof() ? 1 : 0, in.error() ? 1 : 0});
          break;
        }
        out.put(static_cast<std::uint8_t>(c));
      }
    } else if (what < 92) {
      const std::span<const std::uint8_t> bytes = in.peek();
      const std::size_t taken = bytes.empty() ? 0 : rng() % (bytes.size() + 1);
      out.print("<peek %d>", {taken});
      out.write(bytes.first(taken));
      in.consume(taken);
    } else {
      const common::Position at = in.position();
      err.print("at %d %ld\n", {at.code, at.value});
    }
  }
}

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
    for (int c = get(common::std_in()); c != common::k_end_of_input; c = get(common::std_in())) {
      std_out().put(static_cast<std::uint8_t>(c));
    }
  } else if (what == "mix" && argc > 2) {
    mix(static_cast<std::uint32_t>(common::parse_number(argv[2]).value_or(0)));
  } else {
    return common::k_exit_failure;
  }
  return common::k_exit_ok;
}

}  // namespace

int main(int argc, char** argv) { return common::program_end(run(argc, argv)); }
