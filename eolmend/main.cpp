// eolmend: rewrites text files in place with uniform line ends.
#include <csignal>
#include <optional>

#include "common/args.hpp"
#include "common/stream.hpp"
#include "eolmend/mend_file.hpp"
#include "eolmend/options.hpp"

namespace {

int run(int argc, char** argv) {
  const std::optional<eolmend::ScanResult> scan = eolmend::scan_arguments(argc, argv);
  if (!scan) return common::k_exit_failure;
  // Past a file-size limit a write then fails like a full disk, and the
  // temporary file is cleaned up, instead of the process being killed.
  std::signal(SIGXFSZ, SIG_IGN);
  eolmend::FileMender mender(scan->options);
  mender.mend(argv[scan->first_name]);
  for (int i = scan->rest; i < argc; ++i) mender.mend(argv[i]);
  // Skipped files are reported one by one; the run itself has succeeded.
  return common::k_exit_ok;
}

}  // namespace

int main(int argc, char** argv) { return common::program_end(run(argc, argv)); }
