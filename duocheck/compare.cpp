#include "duocheck/compare.hpp"

#include <algorithm>
#include <cstring>

#include "duocheck/messages.hpp"

namespace duocheck {
namespace {

// Length of the common prefix of A and B, both N bytes long. Whole blocks go
// through memcmp; only the block holding a difference is looked at bytewise.
std::size_t equal_prefix(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) {
  constexpr std::size_t k_block = 256;
  std::size_t i = 0;
  while (n - i >= k_block && std::memcmp(a + i, b + i, k_block) == 0) i += k_block;
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

// The NL bytes among DATA[0, N).
std::int64_t count_nl(const std::uint8_t* data, std::size_t n) {
  std::int64_t total = 0;
  while (n > 0) {
    // A 32-bit count per chunk lets the compiler keep the loop in vector lanes.
    const std::size_t chunk = std::min<std::size_t>(n, std::size_t{1} << 20);
    std::uint32_t in_chunk = 0;
    for (std::size_t i = 0; i < chunk; ++i) in_chunk += data[i] == '\n' ? 1U : 0U;
    total += in_chunk;
    data += chunk;
    n -= chunk;
  }
  return total;
}

// A byte below 0x20 would upset the layout of the position line.
int shown(std::uint8_t byte) { return byte < 0x20 ? ' ' : byte; }

void list_position(Outcome& r, const CompareOptions& s, std::uint8_t a, std::uint8_t b,
                   common::Report& out) {
  if (r.listed_count == 0) out.print(k_report_list_header, {s.name1, s.name2});
  ++r.listed_count;
  out.print(k_report_position, {r.char_count, a, shown(a), b, shown(b)});
}

Outcome& read_error(Outcome& r, int file, int error) {
  r.end = End::read_error;
  r.failed_file = file;
  r.error_code = error;
  return r;
}

}  // namespace

Outcome compare(common::ByteSource& file1, common::ByteSource& file2, const CompareOptions& s,
                common::Report& out) {
  Outcome r;
  const bool listing = s.level == 2;
  const bool list_every = listing && s.list_all;
  for (;;) {
    const common::Chunk chunk1 = file1.next();
    const common::Chunk chunk2 = file2.next();
    const std::span<const std::uint8_t> a = chunk1.bytes;
    const std::span<const std::uint8_t> b = chunk2.bytes;
    if (a.empty() || b.empty()) {
      // Both inputs are asked in every round, as a byte read from each would.
      // A read error is never taken for an end, so it ends nothing else.
      if (chunk1.error != 0) return read_error(r, 1, chunk1.error);
      if (chunk2.error != 0) return read_error(r, 2, chunk2.error);
      if (a.empty() && b.empty()) {
        r.end = End::both_ended;
        return r;
      }
      r.end = a.empty() ? End::file1_ended : End::file2_ended;
      const bool first_ended = a.empty();
      out.print(k_report_length, {first_ended ? s.name1 : s.name2, r.char_count, r.line_number - 1,
                                  first_ended ? s.name2 : s.name1});
      return r;
    }

    const std::size_t n = std::min(a.size(), b.size());
    if (list_every) {
      for (std::size_t i = 0; i < n; ++i) {
        ++r.char_count;
        if (a[i] != b[i]) r.matched = false;
        list_position(r, s, a[i], b[i], out);
        if (a[i] == '\n') ++r.line_number;
      }
    } else {
      std::size_t done = 0;
      while (done < n) {
        const std::size_t same = equal_prefix(a.data() + done, b.data() + done, n - done);
        r.line_number += count_nl(a.data() + done, same);
        r.char_count += same;
        done += same;
        if (done == n) break;

        ++r.char_count;
        r.matched = false;
        if (!listing) {
          if (s.report) out.print(k_report_difference, {r.char_count, r.line_number});
          file1.consume(done + 1);
          file2.consume(done + 1);
          r.end = End::first_difference;
          return r;
        }
        list_position(r, s, a[done], b[done], out);
        if (a[done] == '\n') ++r.line_number;
        ++done;
      }
    }
    file1.consume(n);
    file2.consume(n);
  }
}

void report_match(const Outcome& r, const CompareOptions& s, common::Report& out) {
  if (r.end == End::both_ended && r.listed_count == 0 && s.level >= 1) {
    out.print(k_report_match, {s.name1, s.name2, r.char_count});
  }
}

bool move_due(const Outcome& r, bool move) { return move && r.end == End::both_ended && r.matched; }

common::ExitStatus exit_status(const Outcome& r, bool move) {
  switch (r.end) {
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
