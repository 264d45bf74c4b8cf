// The byte-for-byte comparison of two inputs, apart from the command line
// and the file system: bytes in, reports and an outcome out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>

#include "common/cli/status.hpp"
#include "common/streams/io.hpp"

namespace duocheck {

// What the comparison is told: the names its reports show and how much it
// reports.
struct CompareOptions {
  std::string_view name1;
  std::string_view name2;
  bool report = true;     // the difference report at levels 0 and 1
  int level = 0;          // 0, 1 (-v) or 2 (-V, -VA)
  bool list_all = false;  // -VA: at level 2 every position is listed
};

enum class End {
  first_difference,  // levels 0 and 1 stop at the first differing position
  both_ended,        // the two inputs have the same length
  file1_ended,       // FILE1 is a proper prefix of FILE2
  file2_ended,       // FILE2 ended first
  read_error,        // either input failed to read; nothing is concluded
};

// What the comparison found.
struct Comparison {
  End end = End::both_ended;
  std::int64_t char_count = 0;    // positions at which both inputs gave a byte
  std::int64_t line_number = 1;   // 1 + NL bytes of FILE1 before the examined position
  std::int64_t listed_count = 0;  // positions listed at level 2
  bool matched = true;            // no examined position held two different bytes
  int failed_file = 0;            // with read_error: 1 or 2
  int error_code = 0;             // with read_error: the platform's error number
};

// A position of a -V or -VA listing: its number (from 1) and the byte of
// each input there.
struct Listed {
  std::int64_t position;
  std::uint8_t byte1;
  std::uint8_t byte2;
};

// Where the position reports (k_report_position) of a listing go, many at a
// time. Each run comes after every report printed before it and before any
// printed after it.
class ListedLines {
 public:
  virtual void list(std::span<const Listed> listed) = 0;

 protected:
  ~ListedLines() = default;
};

// Compares FILE1 with FILE2 position by position, writing the difference
// report, the list header and the length report to OUT as they fall due, and
// the position reports of a listing to LINES. The match report is left to
// report_match().
Comparison compare(common::ByteSource& file1, common::ByteSource& file2,
                   const CompareOptions& options, common::Report& out, ListedLines& lines);

// Writes the match report when the comparison calls for one.
void report_match(const Comparison& comparison, const CompareOptions& options, common::Report& out);

// True when a move (-mv, MOVE) is due for FILE1 to take the place of FILE2:
// the two inputs ended together and no position differed.
bool move_due(const Comparison& comparison, bool move);

// The exit status of the comparison (a failed move aside); MOVE is -mv.
common::ExitStatus exit_status(const Comparison& comparison, bool move);

}  // namespace duocheck
