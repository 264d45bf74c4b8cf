/*
 * Start-up stores in one flag whether standard input was closed, so program_start has to run
 * before standard_input_position, which otherwise asks the stream itself.
 */
#include "common/cli/process.hpp"

#include "common/platform/system.hpp"

namespace common {
namespace {

bool g_stdin_closed = false;

}  // namespace

void program_start(int& argc, char**& argv) {
  sys::program_arguments(argc, argv);
  g_stdin_closed = sys::settle_standard_handles();
}

Position standard_input_position() {
  if (g_stdin_closed) return {-1, -1};
  return std_in().position();
}

std::size_t usable_processors() { return sys::usable_processors(); }

}  // namespace common
