// duocheck: compares two files byte for byte and tells the outcome through
// its exit status and, on request, short reports; with -mv it moves FILE1
// onto FILE2 when the two match.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "common/cli/args.hpp"
#include "common/cli/messages.hpp"
#include "common/cli/process.hpp"
#include "common/cli/status.hpp"
#include "common/streams/piped_outlet.hpp"
#include "common/streams/stream.hpp"
#include "duocheck/compare.hpp"
#include "duocheck/inputs.hpp"
#include "duocheck/messages.hpp"
#include "duocheck/options.hpp"
#include "duocheck/position_line.hpp"

namespace {

using namespace duocheck;

// Hands the reports to standard output; when they cannot all be written,
// says so and gives the failure status, else STATUS.
common::ExitStatus reports_written(common::ExitStatus status) {
  common::StreamWriter& out = common::std_out();
  if (out.flush()) return status;
  const int error = out.error_code() != 0 ? out.error_code() : EIO;
  common::std_err().print(common::k_msg_cannot_write,
                          {common::k_standard_output_name, std::strerror(error)});
  return common::k_exit_failure;
}

// A message after the comparison has begun follows its reports.
common::ExitStatus complain(std::string_view message, std::initializer_list<common::Arg> args) {
  reports_written(common::k_exit_failure);
  common::std_err().print(message, args);
  return common::k_exit_failure;
}

// Both names are looked for before either is opened; then neither file may
// be a standard stream that reports or messages could go to.
std::optional<Inputs> settle(const Options& options) {
  for (const char* name : {options.file1, options.file2}) {
    if (!exists(name)) {
      common::std_err().print(k_msg_cannot_find, {name});
      return std::nullopt;
    }
  }
  std::optional<Input> in1 = open_input(options.file1, options.move);
  if (!in1) {
    common::std_err().print(k_msg_cannot_open, {options.file1});
    return std::nullopt;
  }
  std::optional<Input> in2 = open_input(options.file2, options.move);
  if (!in2) {
    common::std_err().print(k_msg_cannot_open, {options.file2});
    return std::nullopt;
  }
  Inputs inputs{std::move(*in1), std::move(*in2)};
  // A report appended to FILE1 would be read back or moved onto FILE2 with
  // it; nothing is compared then.
  if (const auto taken = stream_is_input(options.file1, options.file2, inputs, options.move)) {
    common::std_err().print(k_msg_stream_is_input,
                            {options.file1, options.file2, taken->stream, taken->name});
    return std::nullopt;
  }
  return inputs;
}

int run(int argc, char** argv) {
  const auto options = read_options(argc, argv);
  if (!options) return common::stop(options, k_help, k_version);
  std::optional<Inputs> inputs = settle(*options);
  if (!inputs) return common::k_exit_failure;

  // Only named files are read and neither is standard output, so a file
  // there takes whole blocks at a time; a listing of large files is written
  // beside the comparison.
  common::StreamWriter& out = common::std_out();
  common::standard_output_in_blocks();
  if (options->compare.level == 2 &&
      common::writer_thread_pays(
          std::min(inputs->file1.opened.st_size, inputs->file2.opened.st_size))) {
    out.start_writer_thread();
  }
  StreamLines lines(out);
  const Comparison comparison =
      compare(inputs->file1.stream, inputs->file2.stream, options->compare, out, lines);
  if (comparison.end == End::read_error) {
    return complain(k_msg_cannot_read,
                    {comparison.failed_file == 1 ? options->file1 : options->file2,
                     std::strerror(comparison.error_code)});
  }

  // The match report goes out before any move: a run whose reports cannot
  // be written moves nothing. Once they are written nothing else is until
  // the move is made or refused, so no write can hold the run up between
  // the move's last check and its rename.
  report_match(comparison, options->compare, out);
  const common::ExitStatus status = reports_written(exit_status(comparison, options->move));
  if (status != common::k_exit_ok || !move_due(comparison, options->move)) return status;
  const MoveResult moved = move_onto(options->file1, options->file2, *inputs);
  switch (moved.status) {
    case MoveResult::Status::moved:
      break;
    case MoveResult::Status::not_regular:
      return complain(k_msg_cannot_move, {options->file1, options->file2, k_reason_not_regular});
    case MoveResult::Status::not_compared:
      return complain(k_msg_not_compared, {options->file1, options->file2, moved.name});
    case MoveResult::Status::changed:
      return complain(k_msg_changed, {options->file1, options->file2, moved.name});
    case MoveResult::Status::failed:
      return complain(k_msg_cannot_move,
                      {options->file1, options->file2, std::strerror(moved.error)});
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  common::program_start(argc, argv);
  return common::program_end(run(argc, argv));
}
