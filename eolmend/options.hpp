// The command line of eolmend: its option values and the argument scan.
#pragma once

#include <cstdint>
#include <vector>

#include "common/cli/args.hpp"
#include "eolmend/engine.hpp"

namespace eolmend {

// The option values of one run, filled by the argument scan.
struct Options {
  ConvertOptions convert;
  bool safe = false;                // never delete an existing temporary file
  bool preserve_time = true;        // the result keeps the input's times
  std::int32_t time_increment = 0;  // seconds added to the result's modification time
  bool check = false;               // name the files a run would change, and change nothing
  std::vector<const char*> files;   // in the order given
};

// Scans the arguments after the program name, up to --help or --version
// among the options; it writes nothing. The caller ends a run without
// options with common::stop().
common::Scanned<Options> read_options(int argc, char** argv);

}  // namespace eolmend
