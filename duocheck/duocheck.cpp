// duocheck: compares two files byte for byte and tells the outcome through
// its exit status and, on request, short reports; with -mv it moves FILE1
// onto FILE2 when the two match.
#include <cstring>

#include "common/args.hpp"
#include "common/process.hpp"
#include "common/stream.hpp"
#include "duocheck/command_line.hpp"
#include "duocheck/compare.hpp"
#include "duocheck/inputs.hpp"
#include "duocheck/texts.hpp"

namespace {

using namespace duocheck;

class StdoutReports final : public ReportWriter {
 public:
  void print(std::string_view format, std::initializer_list<common::Arg> args) override {
    common::std_out().print(format, args);
  }
};

// A message after the comparison has begun follows its reports.
void complain(std::string_view message, std::initializer_list<common::Arg> args) {
  common::std_out().flush();
  common::std_err().print(message, args);
}

int run(int argc, char** argv) {
  const std::optional<Settings> scanned = scan_arguments(argc, argv);
  if (!scanned) return common::k_exit_failure;
  const Settings& s = *scanned;
  // The names come straight from argv, so they are terminated.
  const char* name1 = s.file1.data();
  const char* name2 = s.file2.data();

  // Both names are looked for before either is opened.
  for (const char* name : {name1, name2}) {
    if (!exists(name)) {
      common::std_err().print(k_msg_cannot_find, {name});
      return common::k_exit_failure;
    }
  }
  std::optional<common::Stream> in1 = open_input(name1);
  if (!in1) {
    common::std_err().print(k_msg_cannot_open, {name1});
    return common::k_exit_failure;
  }
  std::optional<common::Stream> in2 = open_input(name2);
  if (!in2) {
    common::std_err().print(k_msg_cannot_open, {name2});
    return common::k_exit_failure;
  }

  StreamSource source1(*in1);
  StreamSource source2(*in2);
  StdoutReports out;
  const Outcome outcome = compare(source1, source2, s, out);
  if (outcome.end == End::read_error) {
    complain(k_msg_cannot_read, {outcome.failed_file == 1 ? name1 : name2,
                                 std::strerror(outcome.error_code)});
    return common::k_exit_failure;
  }
  in1->close();
  in2->close();

  if (move_due(outcome, s)) {
    const MoveResult moved = move_onto(name1, name2);
    if (moved.status == MoveResult::Status::not_regular) {
      complain(k_msg_cannot_move, {name1, name2, k_reason_not_regular});
      return common::k_exit_failure;
    }
    if (moved.status == MoveResult::Status::failed) {
      complain(k_msg_cannot_move, {name1, name2, std::strerror(moved.error)});
      return common::k_exit_failure;
    }
  }
  report_match(outcome, s, out);
  return exit_status(outcome, s);
}

}  // namespace

int main(int argc, char** argv) {
  common::program_start();
  return common::program_end(run(argc, argv));
}
