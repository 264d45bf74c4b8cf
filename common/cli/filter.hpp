// The flow of a program with one input and one output (escshow, escundo):
// settle the input, refuse an output that is the input, read before the
// output is opened, open the output, pump, close, report.
#pragma once

#include <span>
#include <string_view>

#include "common/cli/status.hpp"
#include "common/streams/io.hpp"
#include "common/streams/stream.hpp"

namespace common {

struct FilterPlan {
  // None: standard input, taken only when it is a file read from its start,
  // so typed input and pipes are never waited for.
  const char* input = nullptr;
  const char* output = nullptr;  // none: standard output
  OpenMode input_mode = OpenMode::read_binary;
  std::span<const std::string_view> help;  // shown after a refusal
  bool trace_standard_input = false;       // the standard-input test's lines (-dbg1)
  // Refuse an output that is the input before the first read, not after it.
  bool refuse_before_first_read = false;
};

// The program's work between the two ends.
class FilterWork {
 public:
  // Moves SOURCE to its end into OUT.
  virtual PumpEnd pump(ByteSource& source, StreamWriter& out) = 0;

 protected:
  ~FilterWork() = default;
};

// Runs the flow of PLAN with WORK between input and output, writing every
// message, and gives the exit status.
ExitStatus run_filter(const FilterPlan& plan, FilterWork& work);

}  // namespace common
