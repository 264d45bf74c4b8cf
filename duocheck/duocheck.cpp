// duocheck: compares two files byte for byte and tells the outcome through
// its exit status and, on request, short reports; with -mv it moves FILE1
// onto FILE2 when the two match.
#include <array>
#include <cstring>
#include <span>

#include "common/args.hpp"
#include "common/process.hpp"
#include "common/stream.hpp"
#include "duocheck/command_line.hpp"
#include "duocheck/compare.hpp"
#include "duocheck/inputs.hpp"
#include "duocheck/position_line.hpp"
#include "duocheck/texts.hpp"

namespace {

using namespace duocheck;

class StdoutReports final : public ReportWriter {
 public:
  void print(std::string_view format, std::initializer_list<common::Arg> args) override {
    common::std_out().print(format, args);
  }
  // Position lines go out many at a time, their line ends already spelt
  // the way the stream would spell them.
  void list(std::span<const Listed> listed) override {
    common::Stream& stream = common::std_out();
    const LineEnd end = stream.translation() == common::Translation::text ? LineEnd::cr_nl : LineEnd::nl;
    std::array<char, 32768> text;
    std::size_t used = 0;
    for (const Listed& l : listed) {
      if (text.size() - used < k_position_line_max) {
        stream.write_untranslated(bytes_of(text.data(), used));
        used = 0;
      }
      used += position_line(l.position, l.byte1, l.byte2, end, text.data() + used);
    }
    stream.write_untranslated(bytes_of(text.data(), used));
  }

 private:
  static std::span<const std::uint8_t> bytes_of(const char* text, std::size_t size) {
    return {reinterpret_cast<const std::uint8_t*>(text), size};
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
