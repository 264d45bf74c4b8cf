// Runs in-process work with the standard output and error redirected into
// files of a folder, and gives what it wrote there.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "common/streams/stream.hpp"
#include "tests/support/blackbox.hpp"

namespace test_support {

struct Captured {
  std::string out;
  std::string err;
};

// Calls WORK with handles 1 and 2 on files in FOLDER, restores them and
// gives both files' bytes; the files are removed.
template <typename Work>
Captured capture_standard_streams(const std::string& folder, Work work) {
  const std::string out_path = folder + "/captured.out";
  const std::string err_path = folder + "/captured.err";
  const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  common::std_out().flush();
  const int saved_out = ::dup(1);
  const int saved_err = ::dup(2);
  ::dup2(out, 1);
  ::dup2(err, 2);
  work();
  common::std_out().flush();
  ::dup2(saved_out, 1);
  ::dup2(saved_err, 2);
  for (int fd : {out, err, saved_out, saved_err}) ::close(fd);
  Captured captured{blackbox::read_file(out_path), blackbox::read_file(err_path)};
  ::unlink(out_path.c_str());
  ::unlink(err_path.c_str());
  return captured;
}

}  // namespace test_support
