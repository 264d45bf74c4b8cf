/*
 * Drives the engine's Converter in memory, with strings in place of files, and pins down the
 * bytes, line counts and messages that each option gives. The plain row tables go through
 * convert(), which builds a new converter, sink and pair of reports for each call, so no state
 * passes between rows. Tests of what must be reset keep one converter for several runs. Two
 * randomised tests compare pairs of runs instead of listing results: the tight loop against the
 * byte step, and a deferred sink against a plain one.
 */
#include "eolmend/engine.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tests/support/fakes.hpp"
#include "tests/support/targets.hpp"

namespace {

using eolmend::Converter;
using eolmend::ConvertOptions;
using eolmend::RunEnd;

using fakes::MemorySink;
using fakes::MemorySource;

using fakes::RecordingReport;
// The engine's reports, as its text-mode report streams would write them.
constexpr auto k_crlf = RecordingReport::Ends::text_stream;

// The input a block at a time, as the program reads a file; the read at
// byte FAIL_AT fails.
struct BlockSource {
  explicit BlockSource(std::string bytes, std::optional<std::size_t> fail_at = {})
      : source(std::move(bytes), eolmend::k_block_size, fail_at) {}
  MemorySource source;
};

// What one run showed. After a run that did not complete, bytes holds only what had reached the
// sink by then.
struct Converted {
  std::string bytes;
  RunEnd outcome;
  std::int64_t line_count;
  std::string out;  // report stream
  std::string err;  // error stream
};

// The cases write CR NL unless they say otherwise, whatever the system's
// own line end is.
ConvertOptions with(void (*set)(ConvertOptions&)) {
  ConvertOptions options;
  // Set before the setter runs, so that a setter can take it back, as the one for k_rm does.
  options.add_cr = true;
  set(options);
  return options;
}

const ConvertOptions k_add = with([](ConvertOptions&) {});

Converted convert(const std::string& input, const ConvertOptions& options = k_add,
                  const std::string& name = "in.txt") {
  RecordingReport out(k_crlf);
  RecordingReport err(k_crlf);
  Converter converter(options, {out, err});
  BlockSource input_blocks(input);
  MemorySink sink;
  const eolmend::RunResult result = converter.run(input_blocks.source, sink, name);
  return {sink.data, result.outcome, result.line_count, out.text, err.text};
}

const ConvertOptions k_rm = with([](ConvertOptions& o) { o.add_cr = false; });
const ConvertOptions k_strip = with([](ConvertOptions& o) { o.strip = true; });
const ConvertOptions k_seven = with([](ConvertOptions& o) { o.seven_bit = true; });
const ConvertOptions k_equal = with([](ConvertOptions& o) { o.equal_escapes = true; });
const ConvertOptions k_noskip = with([](ConvertOptions& o) { o.no_skip = true; });
const ConvertOptions k_strip_noskip = with([](ConvertOptions& o) {
  o.strip = true;
  o.no_skip = true;
});
const ConvertOptions k_strip_equal = with([](ConvertOptions& o) {
  o.strip = true;
  o.equal_escapes = true;
});

struct Row {
  const char* what;
  ConvertOptions options;
  std::string in;
  std::string expected;
};

void expect_rows(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    const Converted got = convert(row.in, row.options);
    EXPECT_EQ(RunEnd::completed, got.outcome) << row.what;
    EXPECT_EQ(row.expected, got.bytes) << row.what;
  }
}

// A CR is held back until the next byte shows what it belongs to. Before NL a whole run of them
// counts as one line end, before another byte the run shrinks to a single CR, and at the end of
// the input it is dropped. k_rm removes a CR before NL but leaves one in mid-line.
TEST(Engine, LineEndsAndCrRuns) {
  expect_rows({
      {"empty input", k_add, "", ""},
      {"NL gains a CR", k_add, "a\nb\n", "a\r\nb\r\n"},
      {"CR NL loses its CR", k_rm, "a\r\nb\r\n", "a\nb\n"},
      {"CR NL stays", k_add, "a\r\nb", "a\r\nb"},
      {"a run of CR before NL", k_add, "a\r\r\r\n", "a\r\n"},
      {"a run of CR mid-line", k_add, "a\r\rb", "a\rb"},
      {"a lone CR, add", k_add, "a\rb", "a\rb"},
      {"a lone CR, rm", k_rm, "a\rb", "a\rb"},
      {"a CR at the end is dropped", k_add, "a\r", "a"},
      {"text controls are text", k_add, "\t\x0c\x08\x07\x04x\n", "\t\x0c\x08\x07\x04x\r\n"},
      {"8-bit and typographic copied", k_add, "\xe9\x85\x97\x7f\xff", "\xe9\x85\x97\x7f\xff"},
      {"every = copied", k_add, "=91=3D=\n", "=91=3D=\r\n"},
  });
  EXPECT_EQ(2, convert("a\r\nb\n").line_count);
  EXPECT_EQ(0, convert("").line_count);
}

// Spaces that open a line are held until a later byte decides. In a NL, two spaces, b NL they come
// back before the b; if the line or the input ends first, they are dropped. A tab or a decoded
// escape counts as content. The first line is treated apart: of three opening NLs the first is
// written and the other two go.
TEST(Engine, StripDropsBlankLines) {
  expect_rows({
      {"first empty line survives", k_strip, "\n\n\na\n\nb\n", "\r\na\r\nb\r\n"},
      {"spaces and CR only", k_strip, "a\n   \r\nb", "a\r\nb"},
      {"spaces only", k_strip, "a\n  \nb", "a\r\nb"},
      {"held spaces come back", k_strip, "a\n  b\n", "a\r\n  b\r\n"},
      {"a tab makes a line", k_strip, "a\n \t\n", "a\r\n \t\r\n"},
      {"spaces at the end are dropped", k_strip, "a\n  ", "a\r\n"},
      {"a kept binary byte runs on", k_strip_noskip, "a\n\x01\nb",
       "a\r\n\x01"
       "b"},
      {"spaces of the first line", k_strip, "  a\n", "  a\r\n"},
      {"an escape makes a line", k_strip_equal, "a\n =3D\n", "a\r\n =\r\n"},
  });
  // The count is of lines written, not of NLs read: four come in and two go out.
  EXPECT_EQ(2, convert("a\n\n\nb\n", k_strip).line_count);
}

TEST(Engine, StripHoldsMoreSpacesThanTheOutputBuffer) {
  // With blocks of 16384 bytes this makes 49157 spaces, more than three blocks, and the 5 ends
  // them off a block boundary. They must come back in full or vanish in full.
  const std::string spaces(3 * eolmend::k_block_size + 5, ' ');
  expect_rows({
      {"long indent", k_strip, "a\n" + spaces + "b\n", "a\r\n" + spaces + "b\r\n"},
      {"long blank line", k_strip, "a\n" + spaces + "\nb\n", "a\r\nb\r\n"},
  });
}

// One byte may become several: 85 gives three dots, so output can outgrow input. Ctrl-Z disappears
// here, though without seven_bit it stops the file. Its literal is split because \x1ab would be
// read as a single hex escape.
TEST(Engine, SevenBit) {
  expect_rows({
      {"typographic", k_seven, "\x85\x8c\x91\x92\x93\x94\x95\x96\x97\xb2\xb3\xb9",
       "...``'\"\"o---\"\"'"},
      {"other 8-bit copied", k_seven, "\xe9\x7f", "\xe9\x7f"},
      {"Ctrl-Z dropped", k_seven,
       "a\x1a"
       "b",
       "ab"},
      {"pending CR before a rendering", k_seven, "a\r\x85", "a\r..."},
  });
}

TEST(Engine, SevenBitWarnsOncePerByteValuePerFile) {
  RecordingReport out(k_crlf);
  RecordingReport err(k_crlf);
  Converter converter(k_seven, {out, err});
  for (int file = 0; file < 2; ++file) {
    BlockSource input("a\n\xe9\n\xe9\xe8\x85\n");
    MemorySink sink;
    EXPECT_EQ(RunEnd::completed, converter.run(input.source, sink, "f").outcome);
  }
  const std::string once =
      "Warning:  contains \xe9 - xe9 (line 2)\r\nWarning:  contains \xe8 - xe8 (line 3)\r\n";
  EXPECT_EQ(once + once, out.text);
  EXPECT_EQ("", err.text);
  EXPECT_EQ("", convert("\xe9", k_add).out);
}

// Hex letters must be capitals. An = before a line end joins the two lines, but after a space the
// = goes and the line end stays. When a held sequence fails, its bytes are written and the current
// byte is tried as a new start: in =9=91 the second = releases =9 and opens an escape of its own.
TEST(Engine, EqualEscapes) {
  expect_rows({
      {"=91", k_equal, "=91", "`"},
      {"=92", k_equal, "=92", "'"},
      {"=93 =94", k_equal, "=93=94", "\"\""},
      {"=9 other", k_equal, "=95", "=95"},
      {"=3D", k_equal, "=3D", "="},
      {"=3d is no escape", k_equal, "=3d", "=3d"},
      {"=B4", k_equal, "=B4", "'"},
      {"=b4 is no escape", k_equal, "=b4", "=b4"},
      {"soft break", k_equal, "a=\nb", "ab"},
      {"soft break after space", k_equal, "a =\nb", "a \r\nb"},
      {"soft break CR NL", k_equal, "a=\r\nb", "ab"},
      {"soft break CR NL after space", k_equal, "a =\r\nb", "a \r\nb"},
      {"= CR other", k_equal, "a=\rb", "a=\rb"},
      {"= at the end", k_equal, "a=", "a="},
      {"=9 at the end", k_equal, "a=9", "a=9"},
      {"=3 at the end", k_equal, "=3", "=3"},
      {"= CR at the end", k_equal, "a=\r", "a="},
      {"an unmatched byte starts a new escape", k_equal, "=9=91", "=9`"},
      {"== 3D", k_equal, "==3D", "=="},
      {"pending CR before =", k_equal, "a\r=3D", "a\r="},
  });
}

TEST(Engine, EscapesSpanBlocks) {
  // fill is 16382 bytes long, so the = and the byte after it close the first block and the rest of
  // the escape opens the second; with fill1 only the = is in the first. A half-read escape must
  // therefore outlast a read. In the final row nothing follows the full block, so the held =9 has
  // to be written at the end of the input.
  const std::string fill(eolmend::k_block_size - 2, 'x');
  const std::string fill1(eolmend::k_block_size - 1, 'x');
  expect_rows({
      {"=9 | 1", k_equal, fill + "=91", fill + "`"},
      {"= | 91", k_equal, fill1 + "=91", fill1 + "`"},
      {"=9 | x", k_equal, fill + "=9x", fill + "=9x"},
      {"= CR | NL", k_equal, fill + "=\r\nb", fill + "b"},
      {"= | NL", k_equal, fill1 + "=\nb", fill1 + "b"},
      {"=3 | D", k_equal, fill + "=3D", fill + "="},
      {"=9 ends a full block and the file", k_equal, fill + "=9", fill + "=9"},
  });
}

TEST(Engine, BinaryBytesStopTheFile) {
  for (const char* bytes : {"\x00", "\x0b", "\x1b", "\x01", "\x1f", "\x1a"}) {
    // The length of 1 matters for the first entry: read as a C string, \x00 would add nothing and
    // the input would be plain text.
    const std::string in = std::string("a\n") + std::string(bytes, 1) + "b\n";
    EXPECT_EQ(RunEnd::binary_stop, convert(in).outcome) << int(bytes[0]);
  }
}

TEST(Engine, BinaryStopMessageByVerbosity) {
  const std::string in = "ab\ncd\x1b";
  struct Case {
    int verbosity;
    bool warn_binary;
    std::string out, err;
  } cases[] = {
      {0, true, "", "SKIP f.txt (binary data)\r\n"},
      {0, false, "", ""},
      {1, true, "f.txt (SKIPPED binary, line 2, byte 6 1b) ", ""},
      {2, true, "f.txt         \tSKIP (binary data, line 2, byte 6 1b)\r\n", ""},
  };
  for (const Case& c : cases) {
    ConvertOptions options = k_add;
    options.verbosity = c.verbosity;
    options.warn_binary = c.warn_binary;
    const Converted got = convert(in, options, "f.txt");
    EXPECT_EQ(RunEnd::binary_stop, got.outcome);
    EXPECT_EQ(c.out, got.out) << c.verbosity;
    EXPECT_EQ(c.err, got.err) << c.verbosity;
  }
}

TEST(Engine, PositionsCountOverBlocks) {
  ConvertOptions options = k_add;
  options.verbosity = 2;
  std::string in(eolmend::k_block_size, 'x');
  in[100] = '\n';
  in += '\0';
  const Converted got = convert(in, options, "big");
  EXPECT_EQ("big           \tSKIP (binary data, line 2, byte 16385 00)\r\n", got.out);
}

// A kept binary byte lets the held CR out before it. At verbosity 1 its place is still reported,
// here byte 3; with the verbosity left at its default nothing is said.
TEST(Engine, NoSkipKeepsBinaryBytes) {
  ConvertOptions options = k_noskip;
  options.verbosity = 1;
  const Converted got = convert(std::string("a\r\0b", 4), options, "f");
  EXPECT_EQ(RunEnd::completed, got.outcome);
  EXPECT_EQ(std::string("a\r\0b", 4), got.bytes);
  EXPECT_EQ("f             \t (binary data, line 1, byte 3 00)\r\n", got.out);
  EXPECT_EQ("", convert(std::string("\0", 1), k_noskip).out);
}

// The number in a CR line is the count of lines finished. The first CR is met at 0; the second
// comes straight after a line end, hence 1 and nllast=1. The two blank lines, one ended by CR NL
// and one by NL, each give a STRIPln.
TEST(Engine, DebugLines) {
  ConvertOptions options = k_strip;
  options.debug = true;
  const Converted got = convert("a\r\n\r\n\n", options);
  EXPECT_EQ("a\r\n", got.bytes);
  EXPECT_EQ("CR line 0 nllast=0 strip=1\r\nCR line 1 nllast=1 strip=1\r\nSTRIPln\r\nSTRIPln\r\n",
            got.out);
}

// The report lines without the diagnostic ones.
std::string without_diagnostics(const std::string& out) {
  std::string kept;
  for (std::size_t at = 0; at < out.size();) {
    std::size_t end = out.find("\r\n", at);
    // The last piece may have no CR NL, as with the binary message at verbosity 1; it then runs to
    // the end of the text.
    end = end == std::string::npos ? out.size() : end + 2;
    const std::string line = out.substr(at, end - at);
    if (line.rfind("CR line ", 0) != 0 && line != "STRIPln\r\n") kept += line;
    at = end;
  }
  return kept;
}

// Plain runs of every length up to a few hundred bytes between bytes of
// ALPHABET, and bytes of it at and around the block ends and the 64-byte
// steps of the scan.
std::string runs_over_block_ends(const std::string& alphabet, std::mt19937& random) {
  std::string in(2 * eolmend::k_io_block + random() % 300, 'x');
  // Steps of 1 to 300 leave 0 to 299 plain bytes in a row, so runs both shorter and longer than a
  // 64-byte step occur.
  for (std::size_t at = random() % 300; at < in.size(); at += 1 + random() % 300) {
    in[at] = alphabet[random() % alphabet.size()];
  }
  for (std::size_t end = eolmend::k_block_size; end < in.size(); end += eolmend::k_block_size) {
    for (std::size_t at = end - 3; at < end + 3; ++at) {
      if (random() % 2 == 0) in[at] = alphabet[random() % alphabet.size()];
    }
    in[end - 64 - random() % 2] = alphabet[random() % alphabet.size()];
  }
  return in;
}

TEST(Engine, TightLoopAgreesWithTheByteStep) {
  // Diagnostic lines keep the tight loop out; the bytes, the reports and
  // the outcome must be the same either way, on every scanning path, over
  // block ends too.
  static constexpr char k_alphabet[] = "a  \r\r\n\n\n=9134DB\x85\xe9\t\x1a\x00\x01\x1b\x7f\xff";
  // The array's size is used because the alphabet has a NUL inside, less one for the NUL that ends
  // the literal. Bytes listed more than once, such as NL, are drawn more often.
  const std::string alphabet(k_alphabet, sizeof k_alphabet - 1);
  for (const simd::Target target : testsupport::targets_under_test()) {
    const testsupport::TargetGuard guard(target);
    // Seeded anew for each target, so that all of them get the same inputs and a failing round can
    // be repeated.
    std::mt19937 random(7);
    for (int round = 0; round < 40; ++round) {
      std::string in;
      if (round % 2 == 0) {
        in.assign(3 * eolmend::k_block_size + static_cast<std::size_t>(random() % 1000), ' ');
        for (char& c : in) c = alphabet[random() % alphabet.size()];
      } else {
        in = runs_over_block_ends(alphabet, random);
      }
      // The different divisors mix the options from round to round. no_skip is off only in rounds
      // 6, 13, 20 and so on, since without it these inputs soon stop at a binary byte.
      ConvertOptions options;
      options.add_cr = round % 4 < 2;
      options.seven_bit = round % 3 == 0;
      options.equal_escapes = round % 8 < 4;
      options.strip = round % 5 == 0;
      options.no_skip = round % 7 != 6;
      options.verbosity = round % 3;
      ConvertOptions debug = options;
      debug.debug = true;
      const Converted fast = convert(in, options);
      const Converted slow = convert(in, debug);
      const std::string what = testsupport::name(target) + " round " + std::to_string(round);
      EXPECT_EQ(slow.outcome, fast.outcome) << what;
      if (options.no_skip) {
        EXPECT_EQ(RunEnd::completed, fast.outcome) << what;
      }
      // A stopped run may have passed on only part of its output, so its bytes and count are not
      // compared; its reports still are.
      if (fast.outcome == RunEnd::completed) {
        EXPECT_EQ(slow.bytes, fast.bytes) << what;
        EXPECT_EQ(slow.line_count, fast.line_count) << what;
      }
      EXPECT_EQ(without_diagnostics(slow.out), fast.out) << what;
      EXPECT_EQ(slow.err, fast.err) << what;
    }
  }
}

// The same converter goes on after each failure, so a failed run must leave nothing behind that
// harms the next. The error number comes back in the result and neither stream gets any text,
// which leaves the message to the caller.
TEST(Engine, FailedWriteOrReadIsAFailure) {
  RecordingReport out(k_crlf);
  RecordingReport err(k_crlf);
  Converter converter(k_add, {out, err});
  const std::string text(3 * eolmend::k_block_size, 'a');
  {
    BlockSource input(text);
    MemorySink sink = MemorySink::failing_past(eolmend::k_block_size);
    const eolmend::RunResult result = converter.run(input.source, sink, "f");
    EXPECT_EQ(RunEnd::write_failed, result.outcome);
    EXPECT_EQ(ENOSPC, result.error);
  }
  {
    // The second block's read fails.
    BlockSource input(text, eolmend::k_block_size);
    MemorySink sink;
    const eolmend::RunResult result = converter.run(input.source, sink, "f");
    EXPECT_EQ(RunEnd::read_failed, result.outcome);
    EXPECT_EQ(EIO, result.error);
  }
  {
    // The last write, at the end of the input, is tested too.
    BlockSource input("short");
    MemorySink sink = MemorySink::failing_past(2);
    EXPECT_EQ(RunEnd::write_failed, converter.run(input.source, sink, "f").outcome);
  }
  EXPECT_EQ("", out.text + err.text);
}

// A sink that starts at the first difference: it takes the shared prefix
// from the input itself, as the program copies it, and keeps each write's
// end, to compare with where a plain run writes.
class PrefixSink final : public eolmend::DeferredSink {
 public:
  explicit PrefixSink(const std::string& input) : input_(input) {}
  // The engine passes the number of leading bytes that input and output share. data then begins
  // with that many bytes of the input, so the writes that follow need only add the rest.
  int start(std::int64_t shared) override {
    EXPECT_EQ(-1, started) << "started twice";
    started = shared;
    data = input_.substr(0, static_cast<std::size_t>(shared));
    return 0;
  }
  int write_all(std::span<const std::uint8_t> bytes) override {
    EXPECT_NE(-1, started) << "a write before the start";
    data.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // The total length so far, shared prefix included, which makes it comparable with the ends of
    // a plain run's writes.
    write_ends.push_back(data.size());
    return 0;
  }
  // Not started is -1 and not 0, since 0 is a real start when the very first byte differs.
  std::int64_t started = -1;
  std::string data;
  std::vector<std::size_t> write_ends;

 private:
  const std::string& input_;
};

// When one string is the beginning of the other the result is the shorter length: for a NL b CR
// against a NL b it is 3.
std::size_t first_difference(const std::string& a, const std::string& b) {
  std::size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
  return at;
}

// The deferred run against the plain one, over the inputs of the tight
// loop's test, files already in either form, and inputs read a block or
// 64 KiB at a time: the same outcome, bytes, count and reports; the sink
// starts exactly at the first byte that differs (never for a file the
// conversion leaves as it is), and its writes end where the plain run's do.
TEST(Engine, ADeferredSinkStartsAtTheFirstDifference) {
  static constexpr char k_alphabet[] = "a  \r\r\n\n\n=9134DB\x85\xe9\t\x1a\x00\x1b\x7f";
  const std::string alphabet(k_alphabet, sizeof k_alphabet - 1);
  std::mt19937 random(11);
  std::vector<std::pair<std::string, ConvertOptions>> cases;
  for (int round = 0; round < 60; ++round) {
    ConvertOptions options;
    options.add_cr = round % 2 == 0;
    options.seven_bit = round % 3 == 0;
    options.equal_escapes = round % 8 < 3;
    options.strip = round % 5 == 0;
    options.no_skip = round % 7 != 6;
    options.verbosity = round % 3;
    options.debug = round % 9 == 4;  // every byte through the byte step
    std::string in;
    if (round % 3 == 0) {
      in = runs_over_block_ends(alphabet, random);
    } else {
      // Text already in the target form, with a few bytes that are not.
      const std::string end = options.add_cr ? "\r\n" : "\n";
      while (in.size() < 3 * eolmend::k_block_size) {
        in += std::string(random() % 200, 'x') + (random() % 4 == 0 ? "  " : "") + end;
      }
      // Zero, one or two bytes are overwritten, so some files keep their target form and others
      // first differ at a random place.
      const int changes = static_cast<int>(random() % 3);
      for (int c = 0; c < changes; ++c)
        in[random() % in.size()] = alphabet[random() % alphabet.size()];
    }
    cases.emplace_back(in, options);
  }
  for (const std::size_t chunk : {eolmend::k_block_size, eolmend::k_io_block}) {
    for (std::size_t i = 0; i < cases.size(); ++i) {
      const auto& [in, options] = cases[i];
      const std::string what = "case " + std::to_string(i) + ", chunk " + std::to_string(chunk);
      RecordingReport out_a(k_crlf), err_a(k_crlf), out_b(k_crlf), err_b(k_crlf);
      Converter plain_converter(options, {out_a, err_a});
      Converter deferred_converter(options, {out_b, err_b});
      MemorySource plain_source(in, chunk);
      MemorySource deferred_source(in, chunk);
      MemorySink plain;
      PrefixSink deferred(in);
      const eolmend::RunResult a = plain_converter.run(plain_source, plain, "f");
      const eolmend::RunResult b = deferred_converter.run(deferred_source, deferred, "f");
      EXPECT_EQ(a.outcome, b.outcome) << what;
      EXPECT_EQ(a.line_count, b.line_count) << what;
      EXPECT_EQ(out_a.text, out_b.text) << what;
      EXPECT_EQ(err_a.text, err_b.text) << what;
      if (a.outcome != RunEnd::completed) continue;
      if (plain.data == in) {
        EXPECT_EQ(-1, deferred.started) << what;
        continue;
      }
      EXPECT_EQ(static_cast<std::int64_t>(first_difference(plain.data, in)), deferred.started)
          << what;
      EXPECT_TRUE(plain.data == deferred.data) << what;
      // Writes that end within the shared prefix have no counterpart in the deferred run. With
      // writes ending at 16384 and 32768 and a start at 20000, only 32768 is expected.
      std::vector<std::size_t> plain_ends;
      std::size_t end = 0;
      for (const std::string& piece : plain.writes) {
        end += piece.size();
        if (end > static_cast<std::size_t>(deferred.started)) plain_ends.push_back(end);
      }
      EXPECT_EQ(plain_ends, deferred.write_ends) << what;
    }
  }
}

// The rows the program's tests name: where the first difference lies, and
// files that stop as binary before or after it.
TEST(Engine, ADeferredSinkByRow) {
  const std::string k16(eolmend::k_block_size, 'x');
  const std::string k64(eolmend::k_io_block, 'x');
  struct DeferredRow {
    const char* what;
    ConvertOptions options;
    std::string in;
    std::int64_t start;  // -1: never started
    RunEnd outcome = RunEnd::completed;
  };
  // The start is the offset of the first byte that differs. In the "last byte" row the final NL is
  // at offset 4, where the output has a CR; in "a CR run" offset 2 is the second CR against an NL.
  // The size rows put the CR just before, at and just after offsets 16384 and 65536. A file that
  // stops as binary starts the sink only if output was written before the stop, which 128 KiB of
  // text brings about and one short line does not.
  const std::vector<DeferredRow> rows = {
      {"already NL", k_rm, "a\nb\n", -1},
      {"already CR NL", k_add, "a\r\nb\r\n", -1},
      {"empty", k_add, "", -1},
      {"first byte", k_rm, "\r\na\n", 0},
      {"last byte", k_add, "a\r\nb\n", 4},
      {"a CR at the end", k_rm, "a\nb\r", 3},
      {"16 KiB - 1", k_rm, k16.substr(1) + "\r\n", eolmend::k_block_size - 1},
      {"16 KiB", k_rm, k16 + "\r\n", eolmend::k_block_size},
      {"16 KiB + 1", k_rm, k16 + "x\r\n", eolmend::k_block_size + 1},
      {"64 KiB - 1", k_rm, k64.substr(1) + "\r\n", eolmend::k_io_block - 1},
      {"64 KiB", k_rm, k64 + "\r\n", eolmend::k_io_block},
      {"64 KiB + 1", k_rm, k64 + "x\r\n", eolmend::k_io_block + 1},
      {"a CR run", k_add, "a\r\r\nb\r\n", 2},
      {"binary before", k_rm, std::string("a\n\0\r\n", 5), -1, RunEnd::binary_stop},
      // Nothing was written before the stop, so nothing was started.
      {"binary soon after", k_rm, std::string("a\r\n\0", 4), -1, RunEnd::binary_stop},
      {"binary long after", k_rm, "a\r\n" + k64 + k64 + std::string(1, '\0'), 1,
       RunEnd::binary_stop},
      {"-sbl, unchanged", k_strip, "a\r\n  b\r\n", -1},
      {"-sbl, a blank line", k_strip, "a\r\n  \r\nb\r\n", 3},
      {"-7bit, unchanged", k_seven, "caf\xe9\r\n", -1},
      {"-7bit, a quote", k_seven, "a\x93q\x94\r\n", 1},
      {"-equal, unchanged", k_equal, "a=b\r\n", -1},
      {"-equal, an escape", k_equal, "a=3D\r\n", 2},
  };
  for (const DeferredRow& row : rows) {
    RecordingReport out(k_crlf), err(k_crlf);
    Converter converter(row.options, {out, err});
    MemorySource source(row.in, eolmend::k_io_block);
    PrefixSink sink(row.in);
    EXPECT_EQ(row.outcome, converter.run(source, sink, "f").outcome) << row.what;
    EXPECT_EQ(row.start, sink.started) << row.what;
    if (row.outcome == RunEnd::completed && row.start >= 0) {
      EXPECT_EQ(convert(row.in, row.options).bytes, sink.data) << row.what;
    }
  }
}

}  // namespace
