// Shared by the argument-scan targets: an argument vector cut from the fuzz
// input, and the capture of what a scan writes to standard error.
#pragma once

#include <sanitizer/common_interface_defs.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/cli/args.hpp"
#include "fuzz/support.hpp"

namespace fuzz {

// The program name, then the input cut at each NUL into arguments.
class Arguments {
 public:
  Arguments(const std::uint8_t* data, std::size_t size) {
    words_.emplace_back("prog");
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    for (std::size_t at = 0; at <= in.size() && words_.size() < k_most;) {
      const std::size_t end = std::min(in.find('\0', at), in.size());
      words_.emplace_back(in.substr(at, end - at));
      at = end + 1;
    }
    for (std::string& word : words_) pointers_.push_back(word.data());
    pointers_.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(words_.size()); }
  char** argv() { return pointers_.data(); }
  // Whether WORD is one of the arguments after the program name.
  bool holds(std::string_view word) const {
    return std::find(words_.begin() + 1, words_.end(), word) != words_.end();
  }

 private:
  static constexpr std::size_t k_most = 64;
  std::vector<std::string> words_;
  std::vector<char*> pointers_;
};

// While a capture is open, handle 2 is a memory file, so the scan's stream
// writes there; the sanitizers and failed checks report on the real one.
class ErrorCapture {
 public:
  static ErrorCapture& get() {
    static ErrorCapture capture;
    return capture;
  }
  void open() {
    file_.clear();
    dup2(file_.fd(), STDERR_FILENO);
  }
  std::string close() {
    dup2(saved_, STDERR_FILENO);
    return file_.text();
  }

 private:
  ErrorCapture() : saved_(dup(STDERR_FILENO)) {
    __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<std::intptr_t>(saved_)));
    set_check_handle(saved_);
  }
  MemoryFile file_;
  int saved_;
};

// What FN writes to standard error.
template <typename Fn>
std::string captured_error(Fn fn) {
  ErrorCapture::get().open();
  fn();
  return ErrorCapture::get().close();
}

// What a program's read_options() gave for a vector, and what the run wrote
// to standard error: nothing, or a refusal written as the program writes it.
template <typename Options>
struct Scan {
  std::optional<common::Scanned<Options>> result;
  common::ExitStatus status = common::k_exit_ok;
  std::string err;
  bool accepted() const { return static_cast<bool>(*result); }
  const Options& options() const { return **result; }
};

template <typename Options>
Scan<Options> scan(Arguments& args, common::Scanned<Options> (*read_options)(int, char**),
                   std::span<const std::string_view> help) {
  Scan<Options> scan;
  scan.err = captured_error([&] {
    scan.result.emplace(read_options(args.argc(), args.argv()));
    // A query is answered on standard output, which is not captured.
    if (!*scan.result && !scan.result->query()) {
      scan.status = common::refuse(help, scan.result->refusal());
    }
  });
  return scan;
}

// Checks a refusal: status 1 and the help screen HELP last, after a message
// unless the vector held no arguments at all and BARE_HELP allows that. A
// scan ended by a query needs the query's word as an argument of its own.
template <typename Options>
void check_refusal(const Scan<Options>& scan, const Arguments& args,
                   std::span<const std::string_view> help, bool bare_help) {
  if (const auto& query = scan.result->query()) {
    const std::string_view word = *query == common::Query::help ? "--help" : "--version";
    check(args.holds(word) && scan.err.empty(),
          "a query is an argument of its own and writes no message");
    return;
  }
  static const std::string help_text = captured_error([&] { common::write_help(help); });
  check(scan.status == common::k_exit_failure, "a refusal ends the run with status 1");
  check(scan.err.ends_with(help_text), "a refusal ends with the help screen");
  check(scan.err.size() > help_text.size() || (bare_help && args.argc() < 2),
        "a refusal of arguments gives a message");
}

}  // namespace fuzz
