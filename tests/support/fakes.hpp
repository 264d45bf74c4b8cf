// In-memory ends of the byte seam (common/streams/io.hpp) for the unit tests and the
// benchmarks: a source with chosen chunks and an injected read error, a sink
// with an injected write failure, and a report that records what is printed.
#pragma once

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/streams/format.hpp"
#include "common/streams/io.hpp"

namespace fakes {

inline std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Hands out its bytes CHUNK at a time (a chunk is handed out again until it
// is consumed whole). With FAIL_AT set, the read at that offset fails with
// ERROR instead of giving the byte there.
class MemorySource final : public common::ByteSource {
 public:
  explicit MemorySource(std::string bytes, std::size_t chunk = SIZE_MAX,
                        std::optional<std::size_t> fail_at = {}, int error = EIO)
      : owned_(std::move(bytes)),
        data_(bytes_of(owned_)),
        chunk_(chunk),
        fail_at_(fail_at),
        error_(error) {}
  // Views DATA, which outlives the source, without a copy.
  MemorySource(std::span<const std::uint8_t> data, std::size_t chunk)
      : data_(data), chunk_(chunk) {}
  MemorySource(const MemorySource&) = delete;
  MemorySource& operator=(const MemorySource&) = delete;

  common::Chunk next() override {
    if (pos_ == filled_) {
      if (fail_at_ && pos_ == *fail_at_) return {{}, error_};
      std::size_t end = pos_ + std::min(chunk_, data_.size() - pos_);
      if (fail_at_ && *fail_at_ > pos_ && *fail_at_ < end) end = *fail_at_;
      filled_ = end;
    }
    return {data_.subspan(pos_, filled_ - pos_), 0};
  }
  void consume(std::size_t count) override { pos_ += count; }
  std::size_t consumed() const { return pos_; }

 private:
  std::string owned_;
  std::span<const std::uint8_t> data_;
  std::size_t chunk_;
  std::optional<std::size_t> fail_at_;
  int error_ = 0;
  std::size_t pos_ = 0;
  std::size_t filled_ = 0;
};

// TOTAL copies of BYTE, handed out 64 KiB at a time from one fixed block:
// inputs longer than memory.
class RepeatSource final : public common::ByteSource {
 public:
  RepeatSource(std::uint8_t byte, std::int64_t total) : left_(total) { block_.fill(byte); }
  common::Chunk next() override {
    return {
        {block_.data(), static_cast<std::size_t>(std::min<std::int64_t>(left_, block_.size()))}};
  }
  void consume(std::size_t count) override { left_ -= static_cast<std::int64_t>(count); }

 private:
  std::array<std::uint8_t, 65536> block_;
  std::int64_t left_;
};

// Keeps what it is given, each write apart and all together. A failure,
// once injected, is sticky: that write and every later one are refused.
class MemorySink final : public common::ByteSink {
 public:
  MemorySink() = default;
  // Refuses the write that would take the total past LIMIT bytes.
  static MemorySink failing_past(std::size_t limit, int error = ENOSPC) {
    MemorySink sink;
    sink.limit_ = limit;
    sink.error_ = error;
    return sink;
  }
  // Refuses write number CALL, counted from 1 (0 refuses the first).
  static MemorySink failing_at_call(int call, int error = ENOSPC) {
    MemorySink sink;
    sink.fail_call_ = call < 1 ? 1 : call;
    sink.error_ = error;
    return sink;
  }
  // Keeps nothing, for the benchmarks.
  static MemorySink discarding() {
    MemorySink sink;
    sink.keep_ = false;
    return sink;
  }

  int write_all(std::span<const std::uint8_t> bytes) override {
    ++calls;
    if (failed_ || calls == fail_call_ || bytes.size() > limit_ - taken_) {
      failed_ = true;
      ++refused;
      return error_;
    }
    taken_ += bytes.size();
    if (keep_) {
      writes.emplace_back(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      data.append(writes.back());
    }
    return 0;
  }

  std::string data;                 // every byte taken
  std::vector<std::string> writes;  // each write taken
  int calls = 0;
  int refused = 0;

 private:
  std::size_t limit_ = SIZE_MAX;
  std::size_t taken_ = 0;
  int fail_call_ = -1;
  int error_ = ENOSPC;
  bool keep_ = true;
  bool failed_ = false;
};

// Records each print. As a text-mode stream writes it (the programs' report
// streams), every NL is recorded as CR NL.
class RecordingReport final : public common::Report {
 public:
  enum class Ends { as_printed, text_stream };
  explicit RecordingReport(Ends ends = Ends::as_printed) : ends_(ends) {}

  void print(std::string_view format, std::initializer_list<common::Arg> args = {}) override {
    const std::string piece = common::format(format, args);
    for (char c : piece) {
      if (c == '\n' && ends_ == Ends::text_stream) text += '\r';
      text += c;
    }
  }

  std::string text;

 private:
  Ends ends_;
};

}  // namespace fakes
