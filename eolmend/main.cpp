// eolmend: rewrites text files in place with uniform line ends.
#include "common/cli/args.hpp"
#include "common/cli/process.hpp"
#include "common/cli/status.hpp"
#include "common/files/live_files.hpp"
#include "common/streams/stream.hpp"
#include "eolmend/messages.hpp"
#include "eolmend/options.hpp"
#include "eolmend/workers.hpp"

namespace {

int run(int argc, char** argv) {
  const auto options = eolmend::read_options(argc, argv);
  if (!options) return common::stop(options, eolmend::k_help, eolmend::k_version);
  // An interrupted run leaves no temporary file behind.
  common::remove_temporary_file_on_signals();
  const std::size_t would_change =
      eolmend::mend_all(*options, eolmend::worker_count(options->files));
  // Skipped files are reported one by one; the run itself has succeeded.
  // -check tells by its status whether any file would change.
  return options->check && would_change > 0 ? common::k_exit_would_change : common::k_exit_ok;
}

}  // namespace

int main(int argc, char** argv) {
  common::program_start(argc, argv);
  return common::program_end(run(argc, argv));
}
