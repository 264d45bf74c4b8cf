// Type-safe text formatting for the programs' fixed messages. The format
// texts are constants in the code; values never become format texts.
//
// Directives: %s and %-14s (a string, optionally padded on the right),
// %c (one byte), %d and %ld (signed decimal), %8ld (right-aligned),
// %02x, %2.2x and %08lx (lower-case hexadecimal, zero-padded), %%.
// A negative value shown in hexadecimal is its 32-bit two's complement.
#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace common {

class Arg {
 public:
  enum class Kind { text, number };

  constexpr Arg(std::string_view text) : kind_(Kind::text), text_(text) {}
  constexpr Arg(const char* text) : kind_(Kind::text), text_(text) {}
  template <std::integral T>
  constexpr Arg(T number) : kind_(Kind::number), number_(static_cast<std::int64_t>(number)) {}

  Kind kind() const { return kind_; }
  std::string_view text() const { return text_; }
  std::int64_t number() const { return number_; }

 private:
  Kind kind_;
  std::string_view text_;
  std::int64_t number_ = 0;
};

// Receives formatted output in pieces.
class FormatOutput {
 public:
  virtual void put(std::string_view piece) = 0;

 protected:
  ~FormatOutput() = default;
};

// Writes FORMAT to OUTPUT with each directive replaced by the next of ARGS.
// A missing argument, or one of the wrong kind, is shown as "?".
void format_to(FormatOutput& output, std::string_view format, std::initializer_list<Arg> args);

// The same into a string (for tests and small buffers).
std::string format(std::string_view format, std::initializer_list<Arg> args);

}  // namespace common
