#include "common/cli/args.hpp"

#include <cerrno>
#include <cstring>

#include "common/streams/stream.hpp"

namespace common {

std::optional<std::int32_t> parse_number(std::string_view text) {
  std::size_t i = 0;
  auto is_space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (i < text.size() && is_space(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const std::size_t first_digit = i;
  std::uint32_t value = 0;  // wraps: only the low 32 bits are kept
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10U + static_cast<std::uint32_t>(text[i] - '0');
  }
  if (i == first_digit) return std::nullopt;
  if (negative) value = 0U - value;
  return static_cast<std::int32_t>(value);
}

std::optional<Query> query_of(std::string_view arg) {
  if (arg == "--help") return Query::help;
  if (arg == "--version") return Query::version;
  return std::nullopt;
}

void write_help(std::span<const std::string_view> lines) { write_help(std_err(), lines); }

void write_help(StreamWriter& to, std::span<const std::string_view> lines) {
  StreamWriter::Batch batch(to);
  for (std::string_view line : lines) {
    to.write(line);
    to.put('\n');
  }
}

ExitStatus show_help(std::span<const std::string_view> help) {
  write_help(help);
  return k_exit_failure;
}

ExitStatus refuse(std::span<const std::string_view> help, std::string_view message,
                  std::initializer_list<Arg> args) {
  std_err().print(message, args);
  return show_help(help);
}

ExitStatus refuse(std::span<const std::string_view> help, const Refusal& refusal) {
  if (!refusal.message.empty()) {
    if (refusal.arg) {
      std_err().print(refusal.message, {*refusal.arg});
    } else {
      std_err().print(refusal.message, {});
    }
  }
  return show_help(help);
}

ExitStatus answer(Query query, std::span<const std::string_view> help, std::string_view version) {
  StreamWriter& out = std_out();
  if (query == Query::help) {
    write_help(out, help);
  } else {
    const std::string_view line[] = {version};
    write_help(out, line);
  }
  if (out.flush()) return k_exit_ok;
  const int error = out.error_code() != 0 ? out.error_code() : EIO;
  std_err().print(k_msg_cannot_write, {k_standard_output_name, std::strerror(error)});
  return k_exit_failure;
}

void report_system_error(std::string_view text, int error) {
  report_system_error(std_err(), text, error);
}

void report_system_error(Report& err, std::string_view text, int error) {
  const char* wording = std::strerror(error);
  if (text.empty()) {
    err.print("%s\n", {wording});
  } else {
    err.print("%s: %s\n", {text, wording});
  }
}

}  // namespace common
