// escundo: turns an exact listing written by escshow back into the bytes it
// was made from.
//
//   escundo [INPUT-FILE] [-o OUTPUT-FILE]
//
// The listing is read in text mode from INPUT-FILE, or from standard input
// when that is a file read from its start; the bytes go to OUTPUT-FILE,
// written as they are, or to standard output, where each NL becomes CR NL.
#include "common/cli/args.hpp"
#include "common/cli/filter.hpp"
#include "common/cli/process.hpp"
#include "common/streams/stream.hpp"
#include "escundo/decoder.hpp"
#include "escundo/messages.hpp"
#include "escundo/options.hpp"

namespace {

// The decoder between the input and the output.
class DecodeWork final : public common::FilterWork {
 public:
  common::PumpEnd pump(common::ByteSource& source, common::StreamWriter& out) override {
    static escundo::Decoder decoder;  // its 16 KiB buffer stays off the stack
    return escundo::decode(source, decoder, out);
  }
};

int run(int argc, char** argv) {
  const auto options = escundo::read_options(argc, argv);
  if (!options) return common::stop(options, escundo::k_help, escundo::k_version);
  const common::FilterPlan plan{.input = options->input,
                                .output = options->output,
                                .input_mode = common::OpenMode::read_text,
                                .help = escundo::k_help,
                                .refuse_before_first_read = true};
  DecodeWork work;
  return common::run_filter(plan, work);
}

}  // namespace

int main(int argc, char** argv) {
  common::program_start(argc, argv);
  return common::program_end(run(argc, argv));
}
