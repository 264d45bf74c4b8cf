// Command-line conventions shared by the four programs: what an argument
// scan gives, the argument length rule, numeric option values, the help
// screen and the system-error report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "common/cli/format.hpp"
#include "common/cli/messages.hpp"
#include "common/cli/status.hpp"
#include "common/platform/system.hpp"
#include "common/streams/io.hpp"
#include "common/streams/stream_writer.hpp"

namespace common {

// True when ARG is longer than LIMIT characters, counted as the system
// counts a name's length.
inline bool argument_too_long(std::string_view arg, std::size_t limit) {
  return sys::name_length(arg) > limit;
}

// Why an argument scan stopped: the message, with at most one argument, that
// goes before the help screen; no message for the help screen alone.
struct Refusal {
  constexpr Refusal() = default;
  constexpr Refusal(std::string_view message_) : message(message_) {}
  constexpr Refusal(std::string_view message_, Arg arg_) : message(message_), arg(arg_) {}

  std::string_view message;
  std::optional<Arg> arg;
};

// What every program answers, and nothing else does: "--help" and
// "--version", recognised where the program honours its options. The first
// one met ends the scan, which does no more.
enum class Query { help, version };

// The query that the argument ARG asks, or nothing.
std::optional<Query> query_of(std::string_view arg);

// What every program's read_options() gives: the options of the run, or the
// query or refusal that ends it, which the caller hands to stop().
template <typename Options>
class Scanned {
 public:
  Scanned(Options options) : options_(std::move(options)) {}
  Scanned(Refusal refusal) : refusal_(refusal) {}
  Scanned(Query query) : query_(query) {}

  explicit operator bool() const { return options_.has_value(); }
  const Options& operator*() const { return *options_; }
  const Options* operator->() const { return &*options_; }
  const Refusal& refusal() const { return refusal_; }
  const std::optional<Query>& query() const { return query_; }

 private:
  std::optional<Options> options_;
  Refusal refusal_;
  std::optional<Query> query_;
};

// Where the value of an option word stands.
enum class ValueAt {
  none,              // the word takes no value
  attached_or_next,  // the rest of the argument (-w72), or else the next argument (-w 72)
  next,              // the next argument, whatever it holds
};

// A row of a program's option table: the word and its effect on the scan's
// STATE. A word without a value, or whose value is the next argument, is
// matched whole; a word whose value may be attached is matched by any
// argument that begins with it and matches no word whole. A value is either
// stored as it is, or taken by a function that may refuse it, which gives
// the refusal `bad_value`.
template <typename State>
struct OptionWord {
  using Set = void (*)(State&);
  using Store = void (*)(State&, const char* value);
  using Take = bool (*)(State&, const char* value);

  constexpr OptionWord(std::string_view word_, Set set_) : word(word_), set(set_) {}
  constexpr OptionWord(std::string_view word_, ValueAt value_, Refusal missing_value_, Store store_)
      : word(word_), value(value_), store(store_), missing_value(missing_value_) {}
  constexpr OptionWord(std::string_view word_, ValueAt value_, Refusal missing_value_, Take take_,
                       Refusal bad_value_)
      : word(word_),
        value(value_),
        take(take_),
        missing_value(missing_value_),
        bad_value(bad_value_) {}

  std::string_view word;
  ValueAt value = ValueAt::none;
  Set set = nullptr;
  Store store = nullptr;
  Take take = nullptr;
  Refusal missing_value{};  // the value is not there
  Refusal bad_value{};
};

// The row of "-o OUTPUT-FILE", shared by the programs whose options name
// their `output`: -oNAME, or -o and the name as the next argument, whatever
// it holds.
template <typename Options>
inline constexpr OptionWord<Options> k_output_option{
    "-o",
    ValueAt::attached_or_next,
    {k_msg_no_file_name, 'o'},
    [](Options& options, const char* name) { options.output = name; }};

// The arguments an argument scan reads: ARGV[1..ARGC), positions counted
// from 1. A value that stands in the next argument is held to the argument
// length rule with VALUE_LIMIT, when there is one.
struct Arguments {
  int argc;
  char** argv;
  std::optional<std::size_t> value_limit;
};

// The row of the option table WORDS that the argument ARG stands for, or
// nothing when it is none of them.
template <typename Words>
const typename Words::value_type* find_option(const Words& words, std::string_view arg) {
  for (const auto& option : words) {
    if (arg == option.word) return &option;
  }
  for (const auto& option : words) {
    if (option.value == ValueAt::attached_or_next && arg.starts_with(option.word)) return &option;
  }
  return nullptr;
}

// Gives STATE the effect of the option argument at position AT (one that
// begins with "-"), moving AT past a value in the next argument. Gives the
// refusal of a missing, too long or refused value, and UNKNOWN when no row of
// WORDS stands for the argument (no refusal: the argument is passed over).
template <typename Words, typename State>
std::optional<Refusal> apply_option(const Words& words, const Arguments& args, int& at,
                                    State& state, std::optional<Refusal> unknown) {
  const OptionWord<State>* option = find_option(words, args.argv[at]);
  if (option == nullptr) return unknown;
  if (option->value == ValueAt::none) {
    option->set(state);
    return std::nullopt;
  }
  const char* value = args.argv[at] + option->word.size();
  if (option->value == ValueAt::next || *value == '\0') {
    if (at + 1 >= args.argc) return option->missing_value;
    value = args.argv[++at];
    if (args.value_limit && argument_too_long(value, *args.value_limit)) {
      return Refusal{k_msg_too_long, at};
    }
  }
  if (option->store != nullptr) {
    option->store(state, value);
  } else if (!option->take(state, value)) {
    return option->bad_value;
  }
  return std::nullopt;
}

// Reads a numeric option value: white space skipped, an optional sign, then
// decimal digits up to the first other character, which ends the number.
// Gives nothing when no digit was read. The value keeps its low 32 bits.
std::optional<std::int32_t> parse_number(std::string_view text);

// Writes each line and a line end to standard error, as one write.
void write_help(std::span<const std::string_view> lines);
// The same to TO.
void write_help(StreamWriter& to, std::span<const std::string_view> lines);

// Writes the help screen HELP and gives the status the run ends with.
ExitStatus show_help(std::span<const std::string_view> help);

// An argument error: writes MESSAGE with ARGS, then the help screen HELP, to
// standard error, and gives the status the run ends with.
ExitStatus refuse(std::span<const std::string_view> help, std::string_view message,
                  std::initializer_list<Arg> args = {});
// The same for the refusal of an argument scan.
ExitStatus refuse(std::span<const std::string_view> help, const Refusal& refusal);

// The answer to QUERY on standard output: the help screen HELP, or the line
// VERSION. Gives status 0, or 1 when it cannot be written, which is said on
// standard error.
ExitStatus answer(Query query, std::span<const std::string_view> help, std::string_view version);

// Ends a run whose scan SCANNED gave no options: answers its query, or writes
// its refusal with the help screen HELP; gives the status the run ends with.
template <typename Options>
ExitStatus stop(const Scanned<Options>& scanned, std::span<const std::string_view> help,
                std::string_view version) {
  if (scanned.query()) return answer(*scanned.query(), help, version);
  return refuse(help, scanned.refusal());
}

// Writes "TEXT: wording\n" (only "wording\n" for an empty TEXT) to standard
// error, wording being the platform's text for the error number ERROR.
void report_system_error(std::string_view text, int error);
// The same into ERR.
void report_system_error(Report& err, std::string_view text, int error);

}  // namespace common
