#include "duocheck/compare.hpp"

#include <algorithm>
#include <array>
#include <bit>

#include "common/kernels/scan.hpp"
#include "duocheck/messages.hpp"
#include "duocheck/position_line.hpp"

namespace duocheck {
namespace {

// Collects listed positions and hands them on in runs, after the list
// header.
class Lister {
 public:
  Lister(Comparison& comparison, const CompareOptions& options, common::Report& out,
         ListedLines& lines)
      : comparison_(comparison), options_(options), out_(out), lines_(lines) {}
  Lister(const Lister&) = delete;
  Lister& operator=(const Lister&) = delete;

  void add(std::int64_t position, std::uint8_t byte1, std::uint8_t byte2) {
    if (comparison_.listed_count == 0) {
      out_.print(k_report_list_header, {options_.name1, options_.name2});
    }
    ++comparison_.listed_count;
    run_[size_++] = {position, byte1, byte2};
    if (size_ == run_.size()) flush();
  }
  // Every report after a listed position, and the end of the comparison,
  // comes after this.
  void flush() {
    if (size_ > 0) lines_.list(std::span<const Listed>(run_.data(), size_));
    size_ = 0;
  }

 private:
  Comparison& comparison_;
  const CompareOptions& options_;
  common::Report& out_;
  ListedLines& lines_;
  std::array<Listed, 1024> run_;
  std::size_t size_ = 0;
};

Comparison& read_error(Comparison& comparison, int file, int error) {
  comparison.end = End::read_error;
  comparison.failed_file = file;
  comparison.error_code = error;
  return comparison;
}

}  // namespace

Comparison compare(common::ByteSource& file1, common::ByteSource& file2,
                   const CompareOptions& options, common::Report& out, ListedLines& lines) {
  Comparison result;
  const bool listing = options.level == 2;
  const bool list_every = listing && options.list_all;
  Lister lister(result, options, out, lines);
  for (;;) {
    const common::Chunk chunk1 = file1.next();
    const common::Chunk chunk2 = file2.next();
    const std::span<const std::uint8_t> a = chunk1.bytes;
    const std::span<const std::uint8_t> b = chunk2.bytes;
    if (a.empty() || b.empty()) {
      lister.flush();
      // Both inputs are asked in every round, as a byte read from each would.
      // A read error is never taken for an end, so it ends nothing else.
      if (chunk1.error != 0) return read_error(result, 1, chunk1.error);
      if (chunk2.error != 0) return read_error(result, 2, chunk2.error);
      if (a.empty() && b.empty()) {
        result.end = End::both_ended;
        return result;
      }
      result.end = a.empty() ? End::file1_ended : End::file2_ended;
      const bool first_ended = a.empty();
      out.print(k_report_length,
                {first_ended ? options.name1 : options.name2, result.char_count,
                 result.line_number - 1, first_ended ? options.name2 : options.name1});
      return result;
    }

    const std::size_t n = std::min(a.size(), b.size());
    if (!listing) {
      // The comparison and the NL count in one pass.
      const scan::CountedDifference same =
          scan::first_difference_counting(a.data(), b.data(), n, '\n');
      result.line_number += static_cast<std::int64_t>(same.count);
      result.char_count += static_cast<std::int64_t>(same.at);
      if (same.at < n) {
        ++result.char_count;
        result.matched = false;
        if (options.report) out.print(k_report_difference, {result.char_count, result.line_number});
        file1.consume(same.at + 1);
        file2.consume(same.at + 1);
        result.end = End::first_difference;
        return result;
      }
    } else {
      // Every position of the span is examined, so its NLs all count; no
      // report in the listing shows the line.
      result.line_number += static_cast<std::int64_t>(scan::count_byte(a.data(), n, '\n'));
      if (list_every) {
        if (scan::first_difference(a.data(), b.data(), n) < n) result.matched = false;
        for (std::size_t i = 0; i < n; ++i)
          lister.add(result.char_count + 1 + static_cast<std::int64_t>(i), a[i], b[i]);
      } else {
        // The differing positions of 4 KiB at a time, as bit masks.
        std::array<std::uint64_t, 64> masks;
        for (std::size_t base = 0; base < n; base += 64 * masks.size()) {
          const std::size_t piece = std::min(n - base, 64 * masks.size());
          scan::difference_masks(a.data() + base, b.data() + base, piece, masks.data());
          for (std::size_t w = 0; w < (piece + 63) / 64; ++w) {
            for (std::uint64_t m = masks[w]; m != 0; m &= m - 1) {
              const std::size_t i = base + 64 * w + static_cast<std::size_t>(std::countr_zero(m));
              result.matched = false;
              lister.add(result.char_count + 1 + static_cast<std::int64_t>(i), a[i], b[i]);
            }
          }
        }
      }
      result.char_count += static_cast<std::int64_t>(n);
      // The lines of a span go out before more input is read, as they did
      // when each was written at once.
      lister.flush();
    }
    file1.consume(n);
    file2.consume(n);
  }
}

void report_match(const Comparison& comparison, const CompareOptions& options,
                  common::Report& out) {
  if (comparison.end == End::both_ended && comparison.listed_count == 0 && options.level >= 1) {
    out.print(k_report_match, {options.name1, options.name2, comparison.char_count});
  }
}

bool move_due(const Comparison& comparison, bool move) {
  return move && comparison.end == End::both_ended && comparison.matched;
}

common::ExitStatus exit_status(const Comparison& comparison, bool move) {
  switch (comparison.end) {
    case End::first_difference:
      // With -mv a difference is an answer, not a failure.
      return move ? common::k_exit_ok : common::k_exit_differ;
    case End::both_ended:
      return common::k_exit_ok;
    case End::file1_ended:
    case End::file2_ended:
      return common::k_exit_differ;
    case End::read_error:
      break;
  }
  return common::k_exit_failure;
}

}  // namespace duocheck
