// The exit statuses of the four programs.
#pragma once

namespace common {

enum ExitStatus : int {
  k_exit_ok = 0,
  k_exit_differ = 1,        // duocheck: the files differ, or one is shorter
  k_exit_failure = 1,       // help screen, an input or output that cannot be used
  k_exit_would_change = 2,  // eolmend -check: a file would change
};

}  // namespace common
