// The byte-for-byte comparison of two inputs, apart from the command line
// and the file system: bytes in, reports and an outcome out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>

#include "common/format.hpp"
#include "common/stream.hpp"

namespace duocheck {

// One input, read in spans. peek() gives the bytes available and not yet
// delivered, reading more when there are none; it is empty at the end of the
// input (eof() then true) or after a read error (error() then true).
class ByteSource {
 public:
  virtual std::span<const std::uint8_t> peek() = 0;
  virtual void consume(std::size_t n) = 0;
  virtual bool eof() const = 0;
  virtual bool error() const = 0;
  virtual int error_code() const = 0;

 protected:
  ~ByteSource() = default;
};

// A named file opened through the stream layer.
class StreamSource final : public ByteSource {
 public:
  explicit StreamSource(common::Stream& stream) : stream_(stream) {}
  std::span<const std::uint8_t> peek() override { return stream_.peek(); }
  void consume(std::size_t n) override { stream_.consume(n); }
  bool eof() const override { return stream_.eof(); }
  bool error() const override { return stream_.error(); }
  int error_code() const override { return stream_.error_code(); }

 private:
  common::Stream& stream_;
};

// A position of a -V or -VA listing: its number (from 1) and the byte of
// each input there.
struct Listed {
  std::int64_t position;
  std::uint8_t byte1;
  std::uint8_t byte2;
};

// Where the reports go: each print is one report text with its values.
class ReportWriter {
 public:
  virtual void print(std::string_view format, std::initializer_list<common::Arg> args) = 0;
  // The position reports (k_report_position) of LISTED, in order. Unless
  // overridden, one print each.
  virtual void list(std::span<const Listed> listed);

 protected:
  ~ReportWriter() = default;
};

// The settings of one run, as the argument scan left them.
struct Settings {
  std::string_view file1;
  std::string_view file2;
  bool report = true;     // the difference report at levels 0 and 1
  int level = 0;          // 0, 1 (-v) or 2 (-V, -VA)
  bool list_all = false;  // -VA: at level 2 every position is listed
  bool move = false;      // -mv
};

enum class End {
  first_difference,  // levels 0 and 1 stop at the first differing position
  both_ended,        // the two inputs have the same length
  file1_ended,       // FILE1 is a proper prefix of FILE2
  file2_ended,       // FILE2 ended first
  read_error,        // either input failed to read; nothing is concluded
};

struct Outcome {
  End end = End::both_ended;
  std::int64_t char_count = 0;    // positions at which both inputs gave a byte
  std::int64_t line_number = 1;   // 1 + NL bytes of FILE1 before the examined position
  std::int64_t listed_count = 0;  // positions listed at level 2
  bool matched = true;            // no examined position held two different bytes
  int failed_file = 0;            // with read_error: 1 or 2
  int error_code = 0;             // with read_error: the platform's error number
};

// Compares FILE1 with FILE2 position by position, writing the difference
// report, the position list and the length report to OUT as they fall due.
// The match report is left to report_match(), after any move.
Outcome compare(ByteSource& file1, ByteSource& file2, const Settings& settings, ReportWriter& out);

// Writes the match report when the outcome calls for one.
void report_match(const Outcome& outcome, const Settings& settings, ReportWriter& out);

// True when -mv asks for FILE1 to take the place of FILE2: the two inputs
// ended together and no position differed.
bool move_due(const Outcome& outcome, const Settings& settings);

// The exit status of the outcome (a failed move aside).
int exit_status(const Outcome& outcome, const Settings& settings);

}  // namespace duocheck
