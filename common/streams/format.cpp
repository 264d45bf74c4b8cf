#include "common/streams/format.hpp"

#include <array>
#include <cstddef>

namespace common {
namespace {

struct Directive {
  bool left = false;
  bool zero = false;
  int width = 0;
  int precision = -1;
  char conversion = 0;
};

void pad(FormatOutput& output, int count, char fill) {
  const std::array<char, 16> spaces{' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                    ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  const std::array<char, 16> zeros{'0', '0', '0', '0', '0', '0', '0', '0',
                                   '0', '0', '0', '0', '0', '0', '0', '0'};
  const auto& run = fill == '0' ? zeros : spaces;
  while (count > 0) {
    const int piece = count < 16 ? count : 16;
    output.put(std::string_view(run.data(), static_cast<std::size_t>(piece)));
    count -= piece;
  }
}

void put_padded(FormatOutput& output, std::string_view body, const Directive& directive,
                char fill) {
  const int missing = directive.width - static_cast<int>(body.size());
  if (!directive.left && missing > 0) pad(output, missing, fill);
  output.put(body);
  if (directive.left && missing > 0) pad(output, missing, ' ');
}

// Digits of VALUE in BASE, written backwards into the end of OUT.
std::string_view digits(std::uint64_t value, unsigned base, std::array<char, 24>& out,
                        int min_digits) {
  std::size_t at = out.size();
  int count = 0;
  do {
    const unsigned digit = static_cast<unsigned>(value % base);
    out[--at] = static_cast<char>(digit < 10 ? '0' + digit : 'a' + digit - 10);
    value /= base;
    ++count;
  } while (value != 0);
  while (count < min_digits && at > 1) {
    out[--at] = '0';
    ++count;
  }
  return {out.data() + at, out.size() - at};
}

void put_number(FormatOutput& output, std::int64_t value, const Directive& directive) {
  std::array<char, 24> buffer{};
  if (directive.conversion == 'x') {
    const std::uint64_t shown =
        value < 0 ? static_cast<std::uint32_t>(value) : static_cast<std::uint64_t>(value);
    const int min_digits = directive.precision > 0 ? directive.precision : 1;
    put_padded(output, digits(shown, 16, buffer, min_digits), directive,
               directive.zero ? '0' : ' ');
    return;
  }
  const bool negative = value < 0;
  const std::uint64_t magnitude =
      negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  std::string_view body = digits(magnitude, 10, buffer, 1);
  if (negative) {
    // At most 20 digits stand in the 24-byte buffer, so the sign fits before them.
    const auto at = static_cast<std::size_t>(body.data() - buffer.data()) - 1;
    buffer[at] = '-';
    body = {buffer.data() + at, body.size() + 1};
  }
  put_padded(output, body, directive, directive.zero && !negative ? '0' : ' ');
}

class StringOutput final : public FormatOutput {
 public:
  explicit StringOutput(std::string& out) : out_(out) {}
  void put(std::string_view piece) override { out_.append(piece); }

 private:
  std::string& out_;
};

}  // namespace

void format_to(FormatOutput& output, std::string_view format, std::initializer_list<Arg> args) {
  const Arg* next = args.begin();
  std::size_t i = 0;
  while (i < format.size()) {
    const std::size_t percent = format.find('%', i);
    if (percent == std::string_view::npos) {
      output.put(format.substr(i));
      return;
    }
    if (percent > i) output.put(format.substr(i, percent - i));
    i = percent + 1;
    if (i < format.size() && format[i] == '%') {
      output.put("%");
      ++i;
      continue;
    }
    Directive directive;
    for (; i < format.size() && (format[i] == '-' || format[i] == '0'); ++i) {
      (format[i] == '-' ? directive.left : directive.zero) = true;
    }
    for (; i < format.size() && format[i] >= '0' && format[i] <= '9'; ++i) {
      directive.width = directive.width * 10 + (format[i] - '0');
    }
    if (i < format.size() && format[i] == '.') {
      directive.precision = 0;
      for (++i; i < format.size() && format[i] >= '0' && format[i] <= '9'; ++i) {
        directive.precision = directive.precision * 10 + (format[i] - '0');
      }
    }
    while (i < format.size() && format[i] == 'l') ++i;
    if (i >= format.size()) return;
    directive.conversion = format[i++];
    if (directive.conversion == 'x' && directive.zero && directive.precision < directive.width) {
      directive.precision = directive.width;
    }

    const bool have = next != args.end();
    const Arg* arg = have ? next++ : nullptr;
    switch (directive.conversion) {
      case 's':
        if (arg != nullptr && arg->kind() == Arg::Kind::text) {
          put_padded(output, arg->text(), directive, ' ');
        } else {
          output.put("?");
        }
        break;
      case 'c':
        if (arg != nullptr && arg->kind() == Arg::Kind::number) {
          const char byte = static_cast<char>(static_cast<std::uint8_t>(arg->number()));
          output.put(std::string_view(&byte, 1));
        } else {
          output.put("?");
        }
        break;
      case 'd':
      case 'x':
        if (arg != nullptr && arg->kind() == Arg::Kind::number) {
          put_number(output, arg->number(), directive);
        } else {
          output.put("?");
        }
        break;
      default:
        output.put("?");
        break;
    }
  }
}

std::string format(std::string_view format, std::initializer_list<Arg> args) {
  std::string out;
  StringOutput output(out);
  format_to(output, format, args);
  return out;
}

}  // namespace common
