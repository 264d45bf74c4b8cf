#include "common/streams/stream.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tests/support/blackbox.hpp"
#include "tests/support/stream_bytes.hpp"

namespace {

using common::StreamReader;
using common::StreamWriter;
using common::Translation;
using stream_bytes::get;

// Stops at the first k_end_of_input, which get also returns on a read error, so a failed read
// shows up here as a shortened string.
std::string read_all(StreamReader& in) {
  std::string out;
  for (int c = get(in); c != common::k_end_of_input; c = get(in))
    out.push_back(static_cast<char>(c));
  return out;
}

// Failure to open is recorded with EXPECT, since ASSERT cannot be used in a function that returns
// a value; the caller then gets an empty string.
std::string read_through(const std::string& bytes, common::OpenMode mode) {
  blackbox::TempDir dir;
  blackbox::write_file(dir / "in", bytes);
  int error = 0;
  auto in = StreamReader::open((dir / "in").c_str(), mode, error);
  EXPECT_TRUE(in.has_value()) << error;
  return in ? read_all(*in) : std::string();
}

// The descriptor is only borrowed by the stream, so this function closes it. The inner block ends
// the stream first, while the descriptor and the buffer it uses still exist.
std::string write_through(const std::string& bytes, Translation translation) {
  blackbox::TempDir dir;
  int fd = ::open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::uint8_t buffer[7];  // small, so the translation crosses buffer ends
  {
    StreamWriter out = StreamWriter::borrow(fd, translation, common::Buffering::full, buffer);
    for (char c : bytes) out.put(static_cast<std::uint8_t>(c));
    EXPECT_EQ(0, out.close());
  }
  ::close(fd);
  return blackbox::read_file(dir / "out");
}

TEST(TextMode, ReadDropsEveryCrAndEndsAtCtrlZ) {
  // The literals are split after \x1a because a hex escape takes in every hex digit that follows,
  // and C, D, a, b and c are all hex digits.
  struct Case {
    std::string in, text, binary;
  } cases[] = {
      {"A\rB\r\nC", "AB\nC", "A\rB\r\nC"},
      {"AB\x1a"
       "CD",
       "AB",
       "AB\x1a"
       "CD"},
      {"abc\r", "abc", "abc\r"},
      {"\x1a"
       "abc",
       "",
       "\x1a"
       "abc"},
      {"\r\r\r", "", "\r\r\r"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.text, read_through(c.in, common::OpenMode::read_text)) << c.in;
    EXPECT_EQ(c.binary, read_through(c.in, common::OpenMode::read_binary)) << c.in;
  }
}

TEST(TextMode, CrRunsAndCtrlZAcrossManyBuffers) {
  // Buffers that hold only CRs are skipped; a 0x1A deep in the file ends it.
  std::string in(200000, '\r');
  in += "x\r\ny";
  // With 200000 CRs and the four bytes of "x\r\ny" before it, this tail puts the 0x1A at offset
  // 270004. The word after it must not be delivered.
  std::string tail(70000, 'z');
  EXPECT_EQ("x\ny" + tail, read_through(in + tail +
                                            "\x1a"
                                            "after",
                                        common::OpenMode::read_text));
}

// What text mode kept back is counted on every path through the reader: a
// named file, and a handle read ahead (64-byte transfers handed out 8 bytes
// at a time, so CRs and the 0x1A fall in chunks read ahead and across them).
TEST(TextMode, DroppedCrsAndTheEndingCtrlZAreCounted) {
  struct Case {
    std::string in;
    std::int64_t crs;
    std::optional<std::int64_t> ctrl_z_at;
  } cases[] = {
      {"ab\n", 0, std::nullopt},
      {"A\rB\r\nC", 2, std::nullopt},
      {"AB\x1a"
       "CD\r",
       0, 2},
      {"\x1a", 0, 0},
      {std::string(100, '\r') + "z", 100, std::nullopt},
      {std::string(40, 'x') + "\r" + std::string(40, 'y') + "\x1a\r\r", 1, 81},
  };
  for (const Case& c : cases) {
    blackbox::TempDir dir;
    blackbox::write_file(dir / "in", c.in);
    int error = 0;
    auto named = StreamReader::open((dir / "in").c_str(), common::OpenMode::read_text, error);
    ASSERT_TRUE(named);
    read_all(*named);
    const int fd = ::open((dir / "in").c_str(), O_RDONLY | O_CLOEXEC);
    std::uint8_t buffer[64];
    StreamReader ahead = StreamReader::borrow(fd, Translation::text, buffer, 8);
    read_all(ahead);
    ::close(fd);
    for (const StreamReader* in : {&*named, &ahead}) {
      EXPECT_EQ(c.crs, in->text_drops().crs) << c.in;
      EXPECT_EQ(c.ctrl_z_at, in->text_drops().ctrl_z_at) << c.in;
    }
    auto binary = StreamReader::open((dir / "in").c_str(), common::OpenMode::read_binary, error);
    ASSERT_TRUE(binary);
    read_all(*binary);
    EXPECT_FALSE(binary->text_drops().any()) << c.in;
  }
}

// Inputs with their CRs and the 0x1A at the ends of BLOCK-byte blocks and
// TRANSFER-byte transfers, one byte either side: CRs alone, CRs with a 0x1A
// at each such place, and a run of CRs longer than a transfer.
std::vector<std::string> edge_inputs(std::size_t block, std::size_t transfer) {
  std::string text;
  for (std::size_t i = 0; i < 3 * transfer + 100; ++i) {
    text.push_back(i % 7 == 6 ? '\n' : static_cast<char>('a' + i % 26));
  }
  const std::size_t edges[] = {block - 1, block,        block + 1,        transfer - 1,
                               transfer,  transfer + 1, 2 * transfer + 5, text.size() - 1};
  std::string crs = text;
  for (const std::size_t at : edges) crs[at] = '\r';
  std::vector<std::string> inputs = {text, crs};
  for (const std::size_t at : {std::size_t{0}, block - 1, block, block + 1, transfer - 1, transfer,
                               transfer + 1, 2 * transfer + 5, text.size() - 1}) {
    std::string ended = crs;
    ended[at] = '\x1a';
    inputs.push_back(ended);
  }
  std::string run = text;
  run.replace(block - 1, transfer + 2 * block, transfer + 2 * block, '\r');
  inputs.push_back(run);
  return inputs;
}

struct ReadToTheEnd {
  std::string delivered;
  std::int64_t crs = 0;
  std::optional<std::int64_t> ctrl_z_at;
  off_t left_at = -1;  // the handle's offset once what was read ahead went back
  std::size_t largest_chunk = 0;
};

// Reads PATH from offset START to its end in text mode, TRANSFER bytes a
// request in BLOCK-byte chunks or, with WHOLE, in whole transfers; each
// chunk is consumed at once, as the programs' work does.
ReadToTheEnd read_from(const std::string& path, off_t start, std::size_t block,
                       std::size_t transfer, bool whole) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_LE(0, fd);
  EXPECT_EQ(start, lseek(fd, start, SEEK_SET));
  std::vector<std::uint8_t> buffer(transfer);
  StreamReader in = StreamReader::borrow(fd, Translation::text, buffer, block);
  if (whole) in.serve_whole_transfers();
  EXPECT_EQ(start, in.position().value);
  ReadToTheEnd seen;
  for (auto bytes = in.peek(); !bytes.empty(); bytes = in.peek()) {
    seen.delivered.append(bytes.begin(), bytes.end());
    seen.largest_chunk = std::max(seen.largest_chunk, bytes.size());
    in.consume(bytes.size());
  }
  EXPECT_TRUE(in.eof());
  in.give_back();
  seen.crs = in.text_drops().crs;
  seen.ctrl_z_at = in.text_drops().ctrl_z_at;
  seen.left_at = lseek(fd, 0, SEEK_CUR);
  ::close(fd);
  return seen;
}

// Served in whole transfers, a file read from any offset gives the bytes,
// the counts of what text mode dropped and the offset left behind that a
// reader of blocks gives, and both what the text-mode rules give: every CR
// dropped, the input ended at the first 0x1A and the handle left at the end
// of the block that holds it.
TEST(TextMode, WholeTransfersReadAsBlocksDo) {
  const struct { std::size_t block, transfer; } sizes[] = {{8, 64}, {512, 64 * 1024}};
  blackbox::TempDir dir;
  for (const auto& size : sizes) {
    for (const std::string& input : edge_inputs(size.block, size.transfer)) {
      blackbox::write_file(dir / "in", input);
      for (const off_t start : {off_t{0}, off_t{3}, static_cast<off_t>(size.block + 1)}) {
        const std::string from = input.substr(static_cast<std::size_t>(start));
        const std::size_t z = from.find('\x1a');
        std::string expected = from.substr(0, z);
        const auto crs = static_cast<std::int64_t>(std::erase(expected, '\r'));
        const off_t left_at = z == std::string::npos
                                  ? static_cast<off_t>(input.size())
                                  : start + static_cast<off_t>(std::min(
                                                from.size(), (z / size.block + 1) * size.block));
        const std::string what = std::to_string(size.block) + " from " + std::to_string(start) +
                                 ", 0x1A at " + std::to_string(z);
        for (const bool whole : {false, true}) {
          const ReadToTheEnd seen = read_from(dir / "in", start, size.block, size.transfer, whole);
          EXPECT_TRUE(seen.delivered == expected) << what << (whole ? ", whole" : "");
          EXPECT_EQ(crs, seen.crs) << what;
          EXPECT_EQ(z == std::string::npos ? std::nullopt : std::optional<std::int64_t>(z),
                    seen.ctrl_z_at)
              << what;
          EXPECT_EQ(left_at, seen.left_at) << what << (whole ? ", whole" : "");
          if (!whole) {
            EXPECT_GE(size.block, seen.largest_chunk) << what;
          } else if (z > size.transfer) {
            EXPECT_LT(size.block, seen.largest_chunk) << what;
          }
        }
      }
    }
  }
}

TEST(TextMode, WriteTurnsNlIntoCrNl) {
  // A NL gets its CR even when one already stands before it, so "A\r\n" becomes "A\r\r\n". The six
  // NLs turn 9 bytes into 15, more than two fills of the 7-byte buffer.
  const std::string in = "A\r\nB\n\n\n\n\n";
  EXPECT_EQ("A\r\r\nB\r\n\r\n\r\n\r\n\r\n", write_through(in, Translation::text));
  EXPECT_EQ(in, write_through(in, Translation::binary));
}

// Bytes already in the stream's convention pass a text stream unchanged, in
// buffered pieces and in one request on an unbuffered stream.
TEST(TextMode, UntranslatedWriteKeepsEveryByte) {
  const std::string in = "A\r\nB\n\r\r\n" + std::string(20, 'z') + "\n";
  const auto bytes =
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(in.data()), in.size());
  for (auto buffering : {common::Buffering::full, common::Buffering::unbuffered}) {
    blackbox::TempDir dir;
    int fd = ::open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::uint8_t buffer[7];
    {
      StreamWriter out = StreamWriter::borrow(fd, Translation::text, buffering, buffer);
      out.write_untranslated(bytes.first(3));
      // The one translated write sits between two untranslated ones, so it also shows that
      // write_untranslated does not switch the stream's mode. The file gets the 29 input bytes
      // plus CR NL after the third, 31 in all.
      out.write("\n");
      out.write_untranslated(bytes.subspan(3));
      EXPECT_EQ(0, out.close());
    }
    ::close(fd);
    EXPECT_EQ(in.substr(0, 3) + "\r\n" + in.substr(3), blackbox::read_file(dir / "out"));
  }
}

TEST(Stream, EndOfInputIsSetByTheReadThatFindsNothing) {
  blackbox::TempDir dir;
  blackbox::write_file(dir / "f", "ab");
  int error = 0;
  auto in = StreamReader::open((dir / "f").c_str(), common::OpenMode::read_binary, error);
  ASSERT_TRUE(in);
  EXPECT_EQ('a', get(*in));
  EXPECT_EQ('b', get(*in));
  // Both bytes are delivered, yet the flag stays clear until a read comes back empty. Loops
  // therefore have to test the result of the read, not eof() before it.
  EXPECT_FALSE(in->eof());
  EXPECT_EQ(common::k_end_of_input, get(*in));
  EXPECT_TRUE(in->eof());
  EXPECT_FALSE(in->error());
  EXPECT_EQ(common::k_end_of_input, get(*in));
}

TEST(Stream, ReadErrorIsNotEndOfInput) {
  blackbox::TempDir dir;
  int error = 0;
  // Reading a directory fails with EISDIR: an error, not the end.
  auto in = StreamReader::open(dir.path().c_str(), common::OpenMode::read_binary, error);
  // Opening a directory for reading succeeds, so the failure can only appear at the first read.
  // get returns the same value as at the end of input, and only error() and eof() tell the two
  // apart.
  ASSERT_TRUE(in);
  EXPECT_EQ(common::k_end_of_input, get(*in));
  EXPECT_TRUE(in->error());
  EXPECT_FALSE(in->eof());
  EXPECT_EQ(EISDIR, in->error_code());
}

TEST(Stream, OpenWbEmptiesAndMissingFileFails) {
  blackbox::TempDir dir;
  blackbox::write_file(dir / "f", "old contents");
  int error = 0;
  {
    auto out = StreamWriter::open((dir / "f").c_str(), error);
    ASSERT_TRUE(out);
    // Read while the writer is still open, which shows that the open itself empties the file. The
    // second look, after the writer is gone, shows that closing adds nothing.
    EXPECT_EQ("", blackbox::read_file(dir / "f"));
  }
  EXPECT_EQ("", blackbox::read_file(dir / "f"));
  EXPECT_FALSE(StreamReader::open((dir / "missing").c_str(), common::OpenMode::read_binary, error));
  EXPECT_EQ(ENOENT, error);
}

TEST(Stream, BuffersComeBackWhenStreamsClose) {
  blackbox::TempDir dir;
  blackbox::write_file(dir / "f", "x");
  for (int i = 0; i < 20; ++i) {
    int error = 0;
    auto a = StreamReader::open((dir / "f").c_str(), common::OpenMode::read_binary, error);
    auto b = StreamReader::open((dir / "f").c_str(), common::OpenMode::read_binary, error);
    ASSERT_TRUE(a && b) << i;
    // Locals are destroyed in reverse order, so moved goes before the reader it was taken from.
    // Each round thus also destroys a moved-from reader, which must not upset the opens of the
    // next round.
    StreamReader moved = std::move(*a);
    EXPECT_EQ('x', get(moved));
  }
}

TEST(Stream, WriteFailureIsReported) {
  int error = 0;
  // On Linux every write to /dev/full fails with ENOSPC. The result of write is not looked at; the
  // failure has to show in flush, again in close, and the error code must still be there after the
  // close.
  auto out = StreamWriter::open("/dev/full", error);
  ASSERT_TRUE(out);
  out->write(std::string_view("some bytes"));
  EXPECT_FALSE(out->flush());
  EXPECT_EQ(-1, out->close());
  EXPECT_EQ(ENOSPC, out->error_code());
}

TEST(Stream, PositionOfAFileAndOfAPipe) {
  blackbox::TempDir dir;
  blackbox::write_file(dir / "f", "one\ntwo\n");
  int error = 0;
  auto in = StreamReader::open((dir / "f").c_str(), common::OpenMode::read_text, error);
  ASSERT_TRUE(in);
  // Nothing has been read yet, so nothing is subtracted. After one get the text-mode figure is -1,
  // the same value a pipe gives, so callers must look at code as well to recognise a failed query.
  EXPECT_EQ(0, in->position().value);
  get(*in);
  // Undelivered bytes are subtracted, and one more for each NL among them
  // (8 read, 7 undelivered, 2 of them NL).
  EXPECT_EQ(8 - 7 - 2, in->position().value);
  // Binary mode has no correction for NLs: 8 bytes read less 7 undelivered gives 1.
  auto raw = StreamReader::open((dir / "f").c_str(), common::OpenMode::read_binary, error);
  ASSERT_TRUE(raw);
  get(*raw);
  EXPECT_EQ(1, raw->position().value);

  int fds[2];
  ASSERT_EQ(0, pipe(fds));
  std::uint8_t buffer[16];
  // A pipe has no offset to query, so both code and value come back as -1.
  StreamReader piped = StreamReader::borrow(fds[0], Translation::text, buffer);
  EXPECT_EQ(-1, piped.position().code);
  EXPECT_EQ(-1, piped.position().value);
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(Stream, PeekAndConsumeDeliverTheSameBytes) {
  std::string bytes(100000, 'q');
  // The single CR lies beyond the first 64 KiB, so it is met after a long stretch without any. It
  // is the one byte dropped, which makes the total 99999.
  bytes[70000] = '\r';
  blackbox::TempDir dir;
  blackbox::write_file(dir / "f", bytes);
  int error = 0;
  auto in = StreamReader::open((dir / "f").c_str(), common::OpenMode::read_text, error);
  ASSERT_TRUE(in);
  std::size_t total = 0;
  // An empty span means that nothing is left, and it is this last peek that sets the end flag
  // checked below. Consuming the whole span lets the next peek move on.
  for (auto span = in->peek(); !span.empty(); span = in->peek()) {
    total += span.size();
    in->consume(span.size());
  }
  EXPECT_EQ(bytes.size() - 1, total);
  EXPECT_TRUE(in->eof());
}

// What only a process shows: the standard streams at program end.
TEST(StandardStreams, OutputIsWrittenOutAtProgramEnd) {
  // In this mode the probe never flushes by itself; its main hands the result to program_end, and
  // the bytes must be out after that. The second run repeats this with far more output, into a
  // file.
  auto r = blackbox::run(STREAM_PROBE_PATH, {.args = {"out", "100"}});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(std::string(100, 'x'), r.out);
  r = blackbox::run(STREAM_PROBE_PATH, {.args = {"out", "100000"}, .out = blackbox::Output::file});
  EXPECT_EQ(std::string(100000, 'x'), r.out);
}

TEST(StandardStreams, TextModeOnStandardOutput) {
  // The kind of handle must make no difference: the probe's 41 0D 0A 42 0A gains a CR before each
  // 0A on a pipe, a terminal and a file alike.
  for (auto out : {blackbox::Output::pipe, blackbox::Output::terminal, blackbox::Output::file}) {
    auto r = blackbox::run(STREAM_PROBE_PATH, {.args = {"text"}, .out = out});
    EXPECT_EQ("A\r\r\nB\r\n", r.out);
  }
  auto r = blackbox::run(STREAM_PROBE_PATH, {.args = {"both"}});
  EXPECT_EQ("out 1\r\nout 3\r\n", r.out);
  EXPECT_EQ("err 2\r\n", r.err);
}

TEST(StandardStreams, PositionQueryOnStandardInput) {
  using blackbox::Input;
  auto r = blackbox::run(STREAM_PROBE_PATH,
                         {.args = {"position"}, .input = Input::file, .stdin_data = "abc"});
  EXPECT_EQ("0 0\r\n", r.out);
  // The file is handed over already at offset 2, and the query must report that inherited offset
  // instead of counting from where the probe began.
  r = blackbox::run(
      STREAM_PROBE_PATH,
      {.args = {"position"}, .input = Input::file, .stdin_data = "abc", .stdin_offset = 2});
  EXPECT_EQ("0 2\r\n", r.out);
  for (auto input : {Input::pipe, Input::terminal}) {
    r = blackbox::run(STREAM_PROBE_PATH, {.args = {"position"}, .input = input});
    EXPECT_EQ("-1 -1\r\n", r.out);
  }
}

TEST(StandardStreams, StandardInputIsTextMode) {
  auto r = blackbox::run(STREAM_PROBE_PATH, {.args = {"copy"},
                                             .input = blackbox::Input::pipe,
                                             .stdin_data = "a\r\nb\x1a"
                                                           "c"});
  // The CR seen here was put in by the output: reading drops the one in the input, giving "a\nb",
  // and writing turns the NL back into CR NL. The 0x1A ends the copy before the c.
  EXPECT_EQ("a\r\nb", r.out);
}

// A seeded input for the mixed probe: long enough for several 64 KiB
// reads, with CR runs longer than a chunk and, for most seeds, a 0x1A.
std::string mixed_input(std::uint32_t seed) {
  // The probe seeds its own generator with the plain seed, so the changed seed here keeps the
  // input bytes from following the same random sequence.
  std::mt19937 rng(seed * 7919 + 1);
  std::string bytes;
  const std::size_t size = rng() % 600000;
  while (bytes.size() < size) {
    const std::uint32_t r = rng();
    if (r % 50 == 0) {
      // A run has 0 to 1499 CRs: r = 100050 gives 2001 % 1500 = 501. A run may carry the string
      // past size, so size is only a lower bound of its length.
      bytes.append(r / 50 % 1500, '\r');
    } else {
      const char byte = r % 3 == 0 ? '\n' : static_cast<char>(r >> 8);
      // A chance 0x1A is replaced, so the only one in the input is the one placed below, and seeds
      // divisible by 3 have none. The size test there avoids a remainder by zero.
      bytes.push_back(byte == '\x1a' ? 'z' : byte);
    }
  }
  if (seed % 3 != 0 && size > 0) bytes[rng() % size] = '\x1a';
  return bytes;
}

// The same with CRs far apart (a few per 64 KiB read, or none), so that
// many chunks hold neither a CR nor 0x1A, and a 0x1A after such a stretch.
std::string sparse_cr_input(std::uint32_t seed) {
  std::mt19937 rng(seed * 104729 + 7);
  std::string bytes;
  const std::size_t size = 70000 + rng() % 400000;
  const std::uint32_t cr_every = seed % 4 == 0 ? 0 : 500 + rng() % 40000;
  while (bytes.size() < size) {
    const std::uint32_t r = rng();
    if (cr_every != 0 && r % cr_every == 0) {
      // Adds one to three CRs: with cr_every 500 and r = 1000 the quotient 2 gives three. A
      // cr_every of 0 means no CRs, so it is tested before the remainder is taken.
      bytes.append(1 + r / cr_every % 3, '\r');
    } else {
      const char byte = r % 5 == 0 ? '\n' : static_cast<char>('a' + r / 5 % 26);
      bytes.push_back(byte);
    }
  }
  // The 0x1A falls in the second half, so at least 35000 bytes come before it.
  if (seed % 3 != 0) bytes[size / 2 + rng() % (size / 2)] = '\x1a';
  return bytes;
}

struct Seen {
  std::string merged;  // standard output and standard error, in order
  off_t left_at = -1;  // the shared offset of standard input afterwards
  int status = -1;
  bool operator==(const Seen&) const = default;
};

Seen run_mixed(const char* probe, std::uint32_t seed, const std::string& input_path,
               blackbox::Output out) {
  // Parent and child share one open file, hence one offset. That is why lseek on this descriptor,
  // once the probe has ended, tells how far the probe moved the input.
  const int fd = ::open(input_path.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_LE(0, fd);
  auto r = blackbox::run(probe, {.args = {"mix", std::to_string(seed)},
                                 .input = blackbox::Input::handle,
                                 .stdin_handle = fd,
                                 .out = out,
                                 .err_to_out = true});
  Seen seen{r.out, lseek(fd, 0, SEEK_CUR), r.status};
  ::close(fd);
  return seen;
}

// The probe's run of SEED on INPUT_PATH, on this stream layer and on the
// 512-byte one: the same merged output, the same offset left behind.
void expect_as_512_bytes(std::uint32_t seed, const std::string& input_path, blackbox::Output out) {
  // Each run opens the input anew and so starts at offset 0. The outputs are compared inside
  // EXPECT_TRUE, which reports their sizes instead of dumping long binary strings.
  const Seen ours = run_mixed(STREAM_PROBE_PATH, seed, input_path, out);
  const Seen reference = run_mixed(STREAM_PROBE_512_PATH, seed, input_path, out);
  EXPECT_EQ(0, ours.status) << seed;
  EXPECT_EQ(reference.left_at, ours.left_at) << seed;
  EXPECT_TRUE(reference.merged == ours.merged)
      << seed << ": " << reference.merged.size() << " and " << ours.merged.size() << " bytes";
}

// Whoever shares the handles, the merged output on one pipe or file, and
// what is left of a shared standard input, sees exactly what a 512-byte
// stream would have given.
TEST(StandardStreams, OthersOnTheHandlesSeeA512ByteStream) {
  blackbox::TempDir dir;
  // The probe runs to the end of input for seeds divisible by 4 and stops at a random step for the
  // others, so the offset left behind is checked both at the end and midway.
  for (std::uint32_t seed = 1; seed <= 60; ++seed) {
    blackbox::write_file(dir / "in", mixed_input(seed));
    for (auto out : {blackbox::Output::pipe, blackbox::Output::file}) {
      expect_as_512_bytes(seed, dir / "in", out);
    }
  }
}

TEST(StandardStreams, ChunksFarFromAnyCrReadAsA512ByteStreamDoes) {
  blackbox::TempDir dir;
  for (std::uint32_t seed = 1; seed <= 24; ++seed) {
    blackbox::write_file(dir / "in", sparse_cr_input(seed));
    expect_as_512_bytes(seed, dir / "in", blackbox::Output::pipe);
  }
}

}  // namespace
