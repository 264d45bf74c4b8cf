// The floor of the jobs bench/run times: the same system calls the job
// cannot do without, and nothing else.
//   floor rewrite FILE...      each file copied into a temporary file beside
//                              it, which then takes its place: open, flock,
//                              fstat, open the temporary, fstat and flock it,
//                              read and write, futimens, fchmod, close it,
//                              stat the name and lstat the temporary (the
//                              checks that no one else's change is lost),
//                              rename, close the input
//   floor rewrite-on N FILE... the same on N threads, each taking the next
//                              file of the list: the floor of a run that
//                              converts several files at once, with no order
//                              to keep and nothing to report
//   floor stream IN... N OUT   each IN read to its end, N bytes written to OUT
//   floor read FILE...         each file opened, locked without waiting and
//                              read to its end: a file left as it is
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t k_block = 1 << 16;
thread_local std::array<char, k_block> g_buffer;

bool write_all(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    const ssize_t put = ::write(fd, data, n);
    if (put <= 0) return false;
    data += put;
    n -= static_cast<std::size_t>(put);
  }
  return true;
}

bool rewrite(const char* name) {
  const int in = ::open(name, O_RDONLY | O_NOFOLLOW);
  if (in < 0 || ::flock(in, LOCK_EX) != 0) return false;
  struct stat st;
  if (::fstat(in, &st) != 0) return false;
  const std::string temp = std::string(name) + "+";
  const int out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  struct stat out_st;
  if (out < 0 || ::fstat(out, &out_st) != 0 || ::flock(out, LOCK_EX | LOCK_NB) != 0) return false;
  for (;;) {
    const ssize_t got = ::read(in, g_buffer.data(), g_buffer.size());
    if (got < 0) return false;
    if (got > 0 && !write_all(out, g_buffer.data(), static_cast<std::size_t>(got))) return false;
    if (static_cast<std::size_t>(got) < g_buffer.size()) break;
  }
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  if (::futimens(out, times) != 0 || ::fchmod(out, st.st_mode & 07777) != 0) return false;
  if (::close(out) != 0) return false;
  struct stat now;
  if (::stat(name, &now) != 0 || ::lstat(temp.c_str(), &now) != 0) return false;
  return ::rename(temp.c_str(), name) == 0 && ::close(in) == 0;
}

bool read_locked(const char* name) {
  const int in = ::open(name, O_RDONLY | O_NOFOLLOW);
  if (in < 0 || ::flock(in, LOCK_EX | LOCK_NB) != 0) return false;
  for (;;) {
    const ssize_t got = ::read(in, g_buffer.data(), g_buffer.size());
    if (got < 0) return false;
    if (got == 0) break;
  }
  return ::close(in) == 0;
}

bool stream(char** in_names, std::size_t count, std::size_t n, const char* out_name) {
  const int out = ::open(out_name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (out < 0) return false;
  for (std::size_t i = 0; i < count; ++i) {
    const int in = ::open(in_names[i], O_RDONLY);
    if (in < 0) return false;
    for (;;) {
      const ssize_t got = ::read(in, g_buffer.data(), g_buffer.size());
      if (got < 0) return false;
      if (got == 0) break;
    }
    if (::close(in) != 0) return false;
  }
  while (n > 0) {
    const std::size_t piece = n < k_block ? n : k_block;
    if (!write_all(out, g_buffer.data(), piece)) return false;
    n -= piece;
  }
  return ::close(out) == 0;
}

bool rewrite_on(std::size_t threads, char** names, std::size_t count) {
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::vector<std::thread> pool;
  for (std::size_t t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      for (std::size_t i = next++; i < count; i = next++) {
        if (!rewrite(names[i])) {
          std::perror(names[i]);
          failed = true;
        }
      }
    });
  }
  for (auto& thread : pool) thread.join();
  return !failed;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "rewrite") == 0) {
    for (int i = 2; i < argc; ++i) {
      if (!rewrite(argv[i])) {
        std::perror(argv[i]);
        return 1;
      }
    }
    return 0;
  }
  if (argc >= 4 && std::strcmp(argv[1], "rewrite-on") == 0) {
    const std::size_t threads = std::strtoull(argv[2], nullptr, 10);
    return threads > 0 && rewrite_on(threads, argv + 3, static_cast<std::size_t>(argc - 3)) ? 0 : 1;
  }
  if (argc >= 3 && std::strcmp(argv[1], "read") == 0) {
    for (int i = 2; i < argc; ++i) {
      if (!read_locked(argv[i])) {
        std::perror(argv[i]);
        return 1;
      }
    }
    return 0;
  }
  if (argc >= 5 && std::strcmp(argv[1], "stream") == 0) {
    const auto count = static_cast<std::size_t>(argc - 4);
    if (stream(argv + 2, count, std::strtoull(argv[argc - 2], nullptr, 10), argv[argc - 1])) {
      return 0;
    }
    std::perror(argv[2]);
    return 1;
  }
  std::fputs(
      "usage: floor rewrite FILE... | floor rewrite-on THREADS FILE... | floor read FILE... |"
      " floor stream IN... BYTES OUT\n",
      stderr);
  return 2;
}
