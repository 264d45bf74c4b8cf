#include "duocheck/compare.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>

#include "common/args.hpp"
#include "common/scan.hpp"
#include "duocheck/texts.hpp"

namespace duocheck {
namespace {

// A byte below 0x20 would upset the layout of the position line.
int shown(std::uint8_t byte) { return byte < 0x20 ? ' ' : byte; }

// Collects listed positions and hands them to the report writer in runs,
// after the list header.
class Lister {
 public:
  Lister(Outcome& r, const Settings& s, ReportWriter& out) : r_(r), s_(s), out_(out) {}
  Lister(const Lister&) = delete;
  Lister& operator=(const Lister&) = delete;

  void add(std::int64_t position, std::uint8_t a, std::uint8_t b) {
    if (r_.listed_count == 0) out_.print(k_report_list_header, {s_.file1, s_.file2});
    ++r_.listed_count;
    run_[size_++] = {position, a, b};
    if (size_ == run_.size()) flush();
  }
  // Every report after a listed position, and the end of the comparison,
  // comes after this.
  void flush() {
    if (size_ > 0) out_.list(std::span<const Listed>(run_.data(), size_));
    size_ = 0;
  }

 private:
  Outcome& r_;
  const Settings& s_;
  ReportWriter& out_;
  std::array<Listed, 1024> run_;
  std::size_t size_ = 0;
};

Outcome& read_error(Outcome& r, int file, const ByteSource& source) {
  r.end = End::read_error;
  r.failed_file = file;
  // An empty span that is neither the end nor a reported error is still no end.
  r.error_code = source.error_code() != 0 ? source.error_code() : EIO;
  return r;
}

}  // namespace

void ReportWriter::list(std::span<const Listed> listed) {
  for (const Listed& l : listed) {
    print(k_report_position, {l.position, l.byte1, shown(l.byte1), l.byte2, shown(l.byte2)});
  }
}

Outcome compare(ByteSource& file1, ByteSource& file2, const Settings& s, ReportWriter& out) {
  Outcome r;
  const bool listing = s.level == 2;
  const bool list_every = listing && s.list_all;
  Lister lister(r, s, out);
  for (;;) {
    const std::span<const std::uint8_t> a = file1.peek();
    const std::span<const std::uint8_t> b = file2.peek();
    if (a.empty() || b.empty()) {
      lister.flush();
      // Both inputs are asked in every round, as a byte read from each would.
      // A read error is never taken for an end, so it ends nothing else.
      if (a.empty() && !file1.eof()) return read_error(r, 1, file1);
      if (b.empty() && !file2.eof()) return read_error(r, 2, file2);
      if (a.empty() && b.empty()) {
        r.end = End::both_ended;
        return r;
      }
      r.end = a.empty() ? End::file1_ended : End::file2_ended;
      const bool first_ended = a.empty();
      out.print(k_report_length, {first_ended ? s.file1 : s.file2, r.char_count,
                                  r.line_number - 1, first_ended ? s.file2 : s.file1});
      return r;
    }

    const std::size_t n = std::min(a.size(), b.size());
    if (!listing) {
      const scan::CountedDifference same = scan::first_difference_counting(a.data(), b.data(), n, '\n');
      r.line_number += static_cast<std::int64_t>(same.count);
      r.char_count += static_cast<std::int64_t>(same.at);
      if (same.at < n) {
        ++r.char_count;
        r.matched = false;
        if (s.report) out.print(k_report_difference, {r.char_count, r.line_number});
        file1.consume(same.at + 1);
        file2.consume(same.at + 1);
        r.end = End::first_difference;
        return r;
      }
    } else {
      // Every position of the span is examined, so its NLs all count; no
      // report in the listing shows the line.
      r.line_number += static_cast<std::int64_t>(scan::count_byte(a.data(), n, '\n'));
      if (list_every) {
        if (scan::first_difference(a.data(), b.data(), n) < n) r.matched = false;
        for (std::size_t i = 0; i < n; ++i) lister.add(r.char_count + 1 + static_cast<std::int64_t>(i), a[i], b[i]);
      } else {
        // The differing positions of 4 KiB at a time, as bit masks.
        std::array<std::uint64_t, 64> masks;
        for (std::size_t base = 0; base < n; base += 64 * masks.size()) {
          const std::size_t piece = std::min(n - base, 64 * masks.size());
          scan::difference_masks(a.data() + base, b.data() + base, piece, masks.data());
          for (std::size_t w = 0; w < (piece + 63) / 64; ++w) {
            for (std::uint64_t m = masks[w]; m != 0; m &= m - 1) {
              const std::size_t i = base + 64 * w + static_cast<std::size_t>(std::countr_zero(m));
              r.matched = false;
              lister.add(r.char_count + 1 + static_cast<std::int64_t>(i), a[i], b[i]);
            }
          }
        }
      }
      r.char_count += static_cast<std::int64_t>(n);
    }
    file1.consume(n);
    file2.consume(n);
  }
}

void report_match(const Outcome& r, const Settings& s, ReportWriter& out) {
  if (r.end == End::both_ended && r.listed_count == 0 && s.level >= 1) {
    out.print(k_report_match, {s.file1, s.file2, r.char_count});
  }
}

bool move_due(const Outcome& r, const Settings& s) {
  return s.move && r.end == End::both_ended && r.matched;
}

int exit_status(const Outcome& r, const Settings& s) {
  switch (r.end) {
    case End::first_difference:
      // With -mv a difference is an answer, not a failure.
      return s.move ? common::k_exit_ok : common::k_exit_failure;
    case End::both_ended:
      return common::k_exit_ok;
    case End::file1_ended:
    case End::file2_ended:
    case End::read_error:
      break;
  }
  return common::k_exit_failure;
}

}  // namespace duocheck
