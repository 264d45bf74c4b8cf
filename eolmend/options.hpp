// The command line of eolmend: its option values and the argument scan.
#pragma once

#include <cstdint>
#include <optional>

#include "eolmend/engine.hpp"

namespace eolmend {

// The option values of one run, filled by the argument scan.
struct Options {
  ConvertOptions convert;
  bool safe = false;                // never delete an existing temporary file
  bool preserve_time = true;        // the result keeps the input's times
  std::int32_t time_increment = 0;  // seconds added to the result's modification time
};

// What a successful scan found: the options and the file list, which is
// argv[first_name] followed by argv[rest .. argc).
struct ScanResult {
  Options options;
  int first_name;
  int rest;
};

// Scans the arguments after the program name. On an argument error it prints
// the message and the help screen and gives nothing: the run ends with 1.
std::optional<ScanResult> scan_arguments(int argc, char** argv);

}  // namespace eolmend
