// eolmend: rewrites text files in place with uniform line ends.
#include <optional>

#include "common/args.hpp"
#include "common/atomic_file.hpp"
#include "common/process.hpp"
#include "common/stream.hpp"
#include "eolmend/mend_file.hpp"
#include "eolmend/options.hpp"

namespace {

int run(int argc, char** argv) {
  const std::optional<eolmend::ScanResult> scan = eolmend::scan_arguments(argc, argv);
  if (!scan) return common::k_exit_failure;
  // An interrupted run leaves no temporary file behind.
  common::remove_temporary_file_on_signals();
  eolmend::FileMender mender(scan->options);
  mender.mend(argv[scan->first_name]);
  for (int i = scan->rest; i < argc; ++i) mender.mend(argv[i]);
  // Skipped files are reported one by one; the run itself has succeeded.
  return common::k_exit_ok;
}

}  // namespace

int main(int argc, char** argv) {
  common::program_start();
  return common::program_end(run(argc, argv));
}
