// escundo: turns an exact listing written by escshow back into the bytes it
// was made from.
//
//   escundo [INPUT-FILE] [-o OUTPUT-FILE]
//
// The listing is read in text mode from INPUT-FILE, or from standard input
// when that is a file read from its start; the bytes go to OUTPUT-FILE,
// written as they are, or to standard output, where each NL becomes CR NL.
#include <array>
#include <cstring>
#include <optional>
#include <string_view>

#include "common/args.hpp"
#include "common/byte_writer.hpp"
#include "common/files.hpp"
#include "common/process.hpp"
#include "common/stream.hpp"
#include "escshow/messages.hpp"
#include "escundo/command_line.hpp"
#include "escundo/decoder.hpp"

namespace {

using common::k_exit_failure;
using common::k_exit_ok;
using common::Stream;
using escundo::Options;

// The messages escundo shares with escshow have their one home there.
using escshow::k_msg_cannot_open_input;
using escshow::k_msg_cannot_open_output;
using escshow::k_msg_cannot_read_input;
using escshow::k_msg_cannot_write_output;
using escshow::k_msg_output_is_input;
using escshow::k_standard_input_name;
using escshow::k_standard_output_name;

constexpr std::array<std::string_view, 14> k_help = {
    "",
    "Takes a file produced by ESCSHOW or ESCENTRY which contains escapes",
    "for non-printable characters, and turns it back into a binary file.",
    "",
    "Usage:  escundo  INPUT-FILE  OPTION",
    "",
    "escundo 1.0 (eoltools), the only OPTION is:",
    "",
    "-o OUTPUT-FILE    default is standard output (be sure to use this",
    "                  option with binary files to avoid extra ^R chars)",
    "",
    "    The option can come before input file name.  If the input file name",
    "    is omitted, standard input is assumed; however, -o is then required.",
    "",
};

// Opens NAME with MODE; when that fails, writes MESSAGE with the name and
// gives nothing.
std::optional<Stream> open_or_report(const char* name, std::string_view mode,
                                     std::string_view message) {
  int error = 0;
  std::optional<Stream> stream = Stream::open(name, mode, error);
  if (!stream) common::std_err().print(message, {name});
  return stream;
}

int show_help() {
  common::write_help(k_help);
  return k_exit_failure;
}

// Settles the input and the output, in that order, decodes the listing and
// writes the bytes out. Every failure is reported here.
int decode_listing(const Options& options) {
  Stream* in = &common::std_in();
  std::optional<Stream> named_in;
  if (options.input_name == nullptr) {
    // Only a file read from its start is taken: never a terminal, a pipe or
    // a file already partly read.
    const common::Position at = common::standard_input_position();
    if (at.code != 0 || at.value != 0) return show_help();
  } else {
    named_in = open_or_report(options.input_name, "r", k_msg_cannot_open_input);
    if (!named_in) return show_help();
    in = &*named_in;
  }
  const std::string_view in_name = options.input_name ? options.input_name : k_standard_input_name;

  if (options.output_name != nullptr && common::names_regular_file(options.output_name, in->fd())) {
    common::std_err().print(k_msg_output_is_input, {options.output_name});
    return show_help();
  }
  // Bytes appended to the listing being read would be read again.
  if (options.output_name == nullptr && common::same_regular_file(in->fd(), common::std_out().fd())) {
    common::std_err().print(k_msg_output_is_input, {k_standard_output_name});
    return show_help();
  }
  // The first read comes before the output is opened, so an input that
  // cannot be read at all (a directory, say) leaves the output untouched.
  if (in->peek().empty() && in->error()) {
    common::std_err().print(k_msg_cannot_read_input, {in_name, std::strerror(in->error_code())});
    return k_exit_failure;
  }

  Stream* out = &common::std_out();
  std::optional<Stream> named_out;
  if (options.output_name != nullptr) {
    named_out = open_or_report(options.output_name, "wb", k_msg_cannot_open_output);
    if (!named_out) return show_help();
    out = &*named_out;
  }
  const std::string_view out_name =
      options.output_name ? options.output_name : k_standard_output_name;

  static escundo::Decoder decoder;
  common::StreamWriter writer(*out);
  const escundo::DecodeEnd end = escundo::decode(*in, decoder, writer);
  const int read_error = in->error_code();
  if (named_in) named_in->close();
  // What was decoded before a read error is still written out.
  const bool written = named_out ? named_out->close() == 0 : out->flush();

  int status = k_exit_ok;
  if (end == escundo::DecodeEnd::read_failed) {
    common::std_err().print(k_msg_cannot_read_input, {in_name, std::strerror(read_error)});
    status = k_exit_failure;
  }
  if (!written || end == escundo::DecodeEnd::write_failed) {
    common::std_err().print(k_msg_cannot_write_output,
                            {out_name, std::strerror(out->error_code())});
    status = k_exit_failure;
  }
  return status;
}

int run(int argc, char** argv) {
  // No arguments at all: only the help screen, whatever standard input holds.
  if (argc < 2) return show_help();
  const std::optional<Options> options = escundo::scan_arguments(argc, argv);
  if (!options) return show_help();
  return decode_listing(*options);
}

}  // namespace

int main(int argc, char** argv) {
  common::program_start();
  return common::program_end(run(argc, argv));
}
