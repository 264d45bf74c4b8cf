// escshow: lists a file, or standard input, with an escape for every byte
// that is not printable ASCII, in lines no longer than a width.
#include <unistd.h>

#include <cstring>
#include <optional>
#include <span>

#include "common/args.hpp"
#include "common/byte_writer.hpp"
#include "common/files.hpp"
#include "common/process.hpp"
#include "common/stream.hpp"
#include "escshow/command_line.hpp"
#include "escshow/escape_table.hpp"
#include "escshow/listing.hpp"
#include "escshow/messages.hpp"

namespace {

using common::Stream;

int refuse() {
  common::write_help(escshow::k_help);
  return common::k_exit_failure;
}

// The standard-input test: standard input is read only when it is a file
// read from its very start, so typed input and pipes are never waited for.
bool standard_input_passes(bool diagnostics) {
  Stream& err = common::std_err();
  const common::Position at = common::standard_input_position();
  const std::int64_t stdintst = at.value;
  if (diagnostics) err.print(escshow::k_dbg_check, {at.code, stdintst});
  if (at.code != 0) {
    if (diagnostics) err.print(escshow::k_dbg_failed, {at.code, stdintst});
    return false;
  }
  if (stdintst != 0) {
    if (diagnostics) err.print(escshow::k_dbg_moved, {stdintst});
    return false;
  }
  if (diagnostics) err.print(escshow::k_dbg_complete);
  return true;
}

int run(int argc, char** argv) {
  escshow::Options options;
  if (!escshow::scan_arguments(argc, argv, options)) return refuse();
  Stream& err = common::std_err();

  std::optional<Stream> named_input;
  if (options.input != nullptr) {
    int error = 0;
    named_input = Stream::open(options.input, "rb", error);
    if (!named_input) {
      err.print(escshow::k_msg_cannot_open_input, {options.input});
      return refuse();
    }
  } else if (!standard_input_passes(options.diagnostics)) {
    return refuse();
  }
  Stream& in = named_input ? *named_input : common::std_in();
  const std::string_view input_name =
      options.input != nullptr ? std::string_view(options.input) : escshow::k_standard_input_name;

  // The first read comes before the output is opened, so an input that
  // cannot be read at all (a directory) leaves the output untouched.
  in.peek();
  if (in.error()) {
    err.print(escshow::k_msg_cannot_read_input, {input_name, std::strerror(in.error_code())});
    return common::k_exit_failure;
  }

  std::optional<Stream> named_output;
  if (options.output != nullptr) {
    // Opening it "wb" would empty the input before a byte of it was read;
    // a device such as /dev/null cannot be emptied.
    if (common::names_regular_file(options.output, in.fd())) {
      err.print(escshow::k_msg_output_is_input, {options.output});
      return refuse();
    }
    int error = 0;
    named_output = Stream::open(options.output, "wb", error);
    if (!named_output) {
      err.print(escshow::k_msg_cannot_open_output, {options.output});
      return refuse();
    }
  } else if (common::same_regular_file(in.fd(), common::std_out().fd())) {
    // Appending the listing to its own input would never reach the end.
    err.print(escshow::k_msg_output_is_input, {escshow::k_standard_output_name});
    return refuse();
  }
  Stream& out = named_output ? *named_output : common::std_out();
  const std::string_view output_name =
      options.output != nullptr ? std::string_view(options.output) : escshow::k_standard_output_name;

  escshow::EscapeTable table;
  if (options.listing.layout == escshow::Layout::continued) table.literal_tab();
  if (!options.compat) table.compat_reset();

  // The stream gathers the lines anyway, except on a terminal, where each
  // line keeps its own write.
  options.listing.batch_lines = named_output || ::isatty(out.fd()) != 1;
  common::StreamWriter writer(out);
  escshow::Listing listing(table, options.listing, writer);
  bool written = true;
  for (auto bytes = in.peek(); !bytes.empty(); bytes = in.peek()) {
    if (!listing.feed(bytes)) {
      written = false;
      break;
    }
    in.consume(bytes.size());
  }
  written = written && listing.finish();
  written = (named_output ? named_output->close() == 0 : out.flush()) && written;

  int status = common::k_exit_ok;
  if (in.error()) {
    err.print(escshow::k_msg_cannot_read_input, {input_name, std::strerror(in.error_code())});
    status = common::k_exit_failure;
  }
  if (!written) {
    err.print(escshow::k_msg_cannot_write_output, {output_name, std::strerror(out.error_code())});
    status = common::k_exit_failure;
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  common::program_start();
  return common::program_end(run(argc, argv));
}
