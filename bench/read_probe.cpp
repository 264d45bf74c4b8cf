// Reads a file to its end the ways a program might, for bench/cold_disk.sh
// to time on a cold cache:
//   read_probe FILE BLOCK plain        BLOCK bytes a read
//   read_probe FILE BLOCK sequential   the same after posix_fadvise(SEQUENTIAL)
//   read_probe FILE BLOCK readahead    the same, asking the kernel for the next
//                                      4 MiB (readahead) whenever the reads come
//                                      within 2 MiB of what was asked
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const int fd = ::open(argv[1], O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 1;
  const std::size_t block = std::strtoull(argv[2], nullptr, 10);
  const bool sequential = std::strcmp(argv[3], "sequential") == 0;
  const bool ahead = std::strcmp(argv[3], "readahead") == 0;
  if (sequential) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  std::vector<char> buffer(block);
  constexpr off_t k_window = off_t{4} << 20;
  off_t at = 0;
  off_t asked = 0;
  for (;;) {
    if (ahead && at + k_window / 2 >= asked) {
      ::readahead(fd, asked, k_window);
      asked += k_window;
    }
    const ssize_t got = ::read(fd, buffer.data(), block);
    if (got < 0) return 1;
    if (got == 0) break;
    at += got;
  }
  ::close(fd);
  return 0;
}
