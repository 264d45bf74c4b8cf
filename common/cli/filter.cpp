#include "common/cli/filter.hpp"

#include "common/platform/system.hpp"

#include <cstring>
#include <optional>

#include "common/cli/args.hpp"
#include "common/cli/messages.hpp"
#include "common/cli/process.hpp"
#include "common/files/files.hpp"
#include "common/streams/piped_outlet.hpp"

namespace common {
namespace {

// The standard-input test: standard input is read only when it is a file
// read from its very start.
bool standard_input_passes(bool trace) {
  StreamWriter& err = std_err();
  const Position at = standard_input_position();
  const std::int64_t stdintst = at.value;
  if (trace) err.print(k_dbg_check, {at.code, stdintst});
  if (at.code != 0) {
    if (trace) err.print(k_dbg_failed, {at.code, stdintst});
    return false;
  }
  if (stdintst != 0) {
    if (trace) err.print(k_dbg_moved, {stdintst});
    return false;
  }
  if (trace) err.print(k_dbg_complete);
  return true;
}

// Writing to the input's own regular file would empty it before it is read
// ("wb"), or read the output back for ever (standard output appending to
// it). A device such as /dev/null may be both.
bool output_is_input(const FilterPlan& plan, const StreamReader& in) {
  if (plan.output != nullptr) return names_regular_file(plan.output, in.fd());
  return same_regular_file(in.fd(), std_out().fd());
}

// The size of the regular file on FD, or -1.
std::int64_t regular_size(int fd) {
  sys::FileStat info{};
  return sys::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) ? info.st_size : -1;
}

ExitStatus refuse_output(const FilterPlan& plan) {
  return refuse(plan.help, k_msg_output_is_input,
                {plan.output != nullptr ? std::string_view(plan.output) : k_standard_output_name});
}

}  // namespace

ExitStatus run_filter(const FilterPlan& plan, FilterWork& work) {
  StreamWriter& err = std_err();

  std::optional<StreamReader> named_input;
  if (plan.input != nullptr) {
    int error = 0;
    named_input = StreamReader::open(plan.input, plan.input_mode, error);
    if (!named_input) return refuse(plan.help, k_msg_cannot_open_input, {plan.input});
  } else if (!standard_input_passes(plan.trace_standard_input)) {
    return show_help(plan.help);
  } else {
    // The work takes every chunk whole, so a file comes in the transfers
    // a named one does.
    std_in().serve_whole_transfers();
  }
  StreamReader& in = named_input ? *named_input : std_in();
  const std::string_view input_name =
      plan.input != nullptr ? std::string_view(plan.input) : k_standard_input_name;

  if (plan.refuse_before_first_read && output_is_input(plan, in)) return refuse_output(plan);
  // The first read comes before the output is opened, so an input that
  // cannot be read at all (a directory) leaves the output untouched.
  if (in.peek().empty() && in.error()) {
    err.print(k_msg_cannot_read_input, {input_name, std::strerror(in.error_code())});
    return k_exit_failure;
  }
  if (!plan.refuse_before_first_read && output_is_input(plan, in)) return refuse_output(plan);

  std::optional<StreamWriter> named_output;
  if (plan.output != nullptr) {
    int error = 0;
    named_output = StreamWriter::open(plan.output, error);
    if (!named_output) return refuse(plan.help, k_msg_cannot_open_output, {plan.output});
  }
  StreamWriter& out = named_output ? *named_output : std_out();
  const std::string_view output_name =
      plan.output != nullptr ? std::string_view(plan.output) : k_standard_output_name;

  // A standard output on a file takes whole blocks at a time, and for a
  // large input file, named or on standard input, the output is written
  // beside the work.
  if (plan.output == nullptr) standard_output_in_blocks();
  if (writer_thread_pays(regular_size(in.fd()))) {
    out.start_writer_thread();
  }
  PumpEnd end = work.pump(in, out);
  // A write that failed before the read did would have ended the work first.
  if (end == PumpEnd::read_failed && !out.written()) end = PumpEnd::write_failed;
  // What was written before a failure is still written out.
  const bool closed = named_output ? named_output->close() == 0 : out.flush();

  ExitStatus status = k_exit_ok;
  if (end == PumpEnd::read_failed) {
    err.print(k_msg_cannot_read_input, {input_name, std::strerror(in.error_code())});
    status = k_exit_failure;
  }
  if (end == PumpEnd::write_failed || !closed) {
    err.print(k_msg_cannot_write_output, {output_name, std::strerror(out.error_code())});
    status = k_exit_failure;
  }
  return status;
}

}  // namespace common
