// The listing writer and the decoder together.
//
// Input: bytes 0-1 the width (signed), byte 2 the mode bits, byte 3 the size
// of the pieces the input is fed in; in continued mode the marker and the
// indent follow, each up to its first NUL; the rest is the file.
//
// Properties: never a crash; the listing does not depend on how the input is
// cut into pieces, on the dispatch target or on batched lines (with CR NL
// line ends, the same with each NL spelt CR NL); an exact listing holds only printable ASCII and
// NL, keeps each line within the width unless one escape stands on it alone, ends with a line end
// unless empty, and decodes back to the input.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "escshow/escape_table.hpp"
#include "escshow/listing.hpp"
#include "escundo/decoder.hpp"
#include "fuzz/support.hpp"
#include "tests/support/targets.hpp"

namespace {

using escshow::Layout;
using fuzz::check;

std::string list(const escshow::EscapeTable& table, const escshow::ListingOptions& options,
                 std::string_view in, std::size_t piece) {
  fuzz::StringWriter out;
  escshow::Listing listing(table, options, out);
  for (std::size_t at = 0; at < in.size(); at += piece) {
    check(listing.feed(fuzz::bytes_of(in.substr(at, piece))),
          "a writer that never fails fails no feed");
  }
  check(listing.finish(), "a writer that never fails fails no finish");
  return out.data;
}

// Takes the text up to the first NUL, or all of it, off the front of IN.
std::string_view take_word(std::string_view& in) {
  const std::size_t end = std::min(in.find('\0'), in.size());
  const std::string_view word = in.substr(0, end);
  in.remove_prefix(std::min(end + 1, in.size()));
  return word;
}

void check_exact(std::string_view listing, std::string_view in, std::int32_t width) {
  for (char c : listing) {
    check((c >= 0x20 && c <= 0x7E) || c == '\n',
          "an exact listing holds only printable ASCII and NL");
  }
  check(in.empty() == listing.empty(), "only an empty input gives an empty listing");
  check(listing.empty() || listing.back() == '\n', "a listing ends with a line end");
  for (std::size_t start = 0; start < listing.size();) {
    const std::size_t end = listing.find('\n', start);
    const std::string_view line = listing.substr(start, end - start);
    if (static_cast<std::int64_t>(line.size()) > width) {
      // Only a lone escape wider than the width may pass it (or an empty
      // line, which a width below 1 gives).
      const bool lone = line.size() <= 1 || (line.size() <= 3 && line[0] == '^');
      check(lone, "a line keeps within the width");
    }
    start = end + 1;
  }
  escundo::Decoder decoder;
  fuzz::StringWriter back;
  // The listing reaches the decoder in pieces of its own size.
  const std::size_t piece = listing.size() % 7 + 1;
  for (std::size_t at = 0; at < listing.size(); at += piece) {
    check(decoder.feed(fuzz::bytes_of(listing.substr(at, piece)), back),
          "a writer that never fails fails no decode");
  }
  check(decoder.state() == escundo::Decoder::State::between_escapes,
        "an exact listing ends between escapes");
  check(back.data == in, "an exact listing decodes back to its input");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const auto raw_width = static_cast<std::int16_t>(data[0] | data[1] << 8);
  // Mostly small widths, now and then the extremes of 32 bits.
  std::int32_t width = raw_width;
  if (raw_width == INT16_MAX) width = INT32_MAX;
  if (raw_width == INT16_MIN) width = INT32_MIN;
  const escshow::Compat compat = (data[2] & 0x01) != 0 ? escshow::Compat::on : escshow::Compat::off;
  const Layout layout = (data[2] & 0x02) != 0 ? Layout::continued : Layout::exact;
  const std::size_t piece = data[3] + 1u;
  std::string_view in(reinterpret_cast<const char*>(data + 4), size - 4);

  escshow::ListingOptions options;
  options.width = width;
  options.layout = layout;
  if (layout == Layout::continued) {
    // As long as the argument scan lets them be.
    options.marker = take_word(in).substr(0, 79);
    options.indent = take_word(in).substr(0, 79);
  }
  const escshow::EscapeTable table(layout, compat);

  const std::string whole = list(table, options, in, in.size() + 1);
  // Batched lines may spell each line end CR NL where neither the marker
  // nor the indent holds a NL of its own.
  const bool cr_nl_fits = options.marker.find('\n') == std::string_view::npos &&
                          options.indent.find('\n') == std::string_view::npos;
  std::string whole_cr_nl;
  for (const char c : whole) {
    if (c == '\n') whole_cr_nl += '\r';
    whole_cr_nl += c;
  }
  // Nor on the pieces, the dispatch target, or batched lines (whose line
  // ends the expansion kernel writes itself).
  for (const simd::Target target : simd::supported_targets()) {
    const testsupport::TargetGuard guard(target);
    for (const bool batch : {false, true}) {
      escshow::ListingOptions each = options;
      each.batch_lines = batch;
      check(list(table, each, in, piece) == whole,
            "the listing depends on neither the pieces, the target nor batched lines");
      if (batch && cr_nl_fits) {
        each.cr_nl = true;
        check(list(table, each, in, piece) == whole_cr_nl,
              "batched lines with CR NL line ends are the listing with each NL spelt CR NL");
      }
    }
  }
  if (layout == Layout::exact) check_exact(whole, in, width);
  return 0;
}
