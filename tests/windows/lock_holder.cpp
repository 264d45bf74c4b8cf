// A Windows program that holds FILE open for writing, sharing it for
// reading alone, as an editor that has it open would; once it holds it, it
// creates MARKER, then waits until it is ended.
//   lock_holder FILE MARKER
#include <windows.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: lock_holder FILE MARKER\n");
    return 2;
  }
  HANDLE held = CreateFileA(argv[1], GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (held == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "lock_holder: cannot open %s: error %lu\n", argv[1], GetLastError());
    return 1;
  }
  HANDLE marker =
      CreateFileA(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (marker == INVALID_HANDLE_VALUE) return 1;
  CloseHandle(marker);
  Sleep(INFINITE);
  return 0;
}
