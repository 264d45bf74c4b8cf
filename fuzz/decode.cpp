// The decoder alone, on any bytes.
//
// Input: byte 0 the size of the pieces; the rest is the listing.
//
// Properties: never a crash; the same bytes and end state whatever the
// pieces, on every dispatch target, as a plain byte-at-a-time decoder;
// never more bytes out than in; text without "^" passes through with its
// CR and NL bytes dropped.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "escundo/decoder.hpp"
#include "fuzz/support.hpp"
#include "tests/support/decoder_reference.hpp"
#include "tests/support/targets.hpp"

namespace {

using fuzz::check;

struct Decoded {
  std::string bytes;
  escundo::Decoder::State state;
};

Decoded decode(std::string_view listing, std::size_t piece) {
  static escundo::Decoder decoder;
  decoder = escundo::Decoder{};
  fuzz::StringWriter out;
  for (std::size_t at = 0; at < listing.size(); at += piece) {
    check(decoder.feed(fuzz::bytes_of(listing.substr(at, piece)), out),
          "a writer that never fails fails no feed");
  }
  return {out.data, decoder.state()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t piece = data[0] + 1u;
  const std::string_view listing(reinterpret_cast<const char*>(data + 1), size - 1);

  testsupport::ReferenceDecoder reference;
  fuzz::StringWriter expected;
  reference.feed(fuzz::bytes_of(listing), expected);
  const Decoded whole = decode(listing, listing.size() + 1);
  check(whole.bytes == expected.data && whole.state == reference.state(),
        "the decoder decodes as the byte-at-a-time one");
  for (const simd::Target target : simd::supported_targets()) {
    const testsupport::TargetGuard guard(target);
    const Decoded pieces = decode(listing, piece);
    check(whole.bytes == pieces.bytes && whole.state == pieces.state,
          "the pieces and the target change nothing");
  }
  check(whole.bytes.size() <= listing.size(), "no more bytes out than in");
  if (listing.find('^') == std::string_view::npos) {
    std::string plain(listing);
    std::erase_if(plain, [](char c) { return c == '\r' || c == '\n'; });
    check(whole.bytes == plain, "text without escapes stands for itself");
  }
  return 0;
}
