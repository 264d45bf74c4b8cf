// The seam on Windows: the process, its arguments, its standard handles,
// console interruptions, threads and waiting on a word.
#include "common/platform/win32/win32.hpp"

#include <io.h>
#include <process.h>
#include <shellapi.h>

#include <atomic>
#include <bit>
#include <csignal>
#include <cstring>
#include <new>

namespace common::sys {

using namespace win32;

namespace {

// How Windows ends a process that Ctrl-C interrupts.
constexpr UINT k_interrupted_status = 0xC000013AU;

std::atomic<void (*)(int)> g_on_interrupt{nullptr};

// The interruption number a console event is given: the C library's
// numbers, never 0 (which the caller takes for "none").
int interruption_of(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
      return SIGINT;
    case CTRL_BREAK_EVENT:
      return SIGBREAK;
    default:
      return SIGTERM;
  }
}

// Runs on a thread of its own that the system starts for each event.
BOOL WINAPI on_console_event(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      break;
    default:
      return FALSE;
  }
  void (*on_interrupt)(int) = g_on_interrupt.load();
  if (on_interrupt == nullptr) return FALSE;
  on_interrupt(interruption_of(event));
  // The handler ends the process itself, or leaves that to a thread that
  // is still making a file; returning would let the system end it first.
  for (;;) Sleep(INFINITE);
}

using WaitOnAddressFn = BOOL(WINAPI*)(volatile VOID*, PVOID, SIZE_T, DWORD);
using WakeByAddressFn = VOID(WINAPI*)(PVOID);

struct AddressWaits {
  WaitOnAddressFn wait = nullptr;
  WakeByAddressFn wake = nullptr;
};

// WaitOnAddress where the system has it (Windows 8 and later, Wine), found
// at run time so that the programs need no import library for it.
const AddressWaits& address_waits() {
  static const AddressWaits waits = [] {
    AddressWaits found;
    for (const wchar_t* module : {L"kernelbase.dll", L"api-ms-win-core-synch-l1-2-0.dll"}) {
      const HMODULE library =
          GetModuleHandleW(module) != nullptr ? GetModuleHandleW(module) : LoadLibraryW(module);
      if (library == nullptr) continue;
      found.wait = reinterpret_cast<WaitOnAddressFn>(
          reinterpret_cast<void*>(GetProcAddress(library, "WaitOnAddress")));
      found.wake = reinterpret_cast<WakeByAddressFn>(
          reinterpret_cast<void*>(GetProcAddress(library, "WakeByAddressSingle")));
      if (found.wait != nullptr && found.wake != nullptr) return found;
    }
    return AddressWaits{};
  }();
  return waits;
}

struct ThreadStart {
  void* (*main)(void*);
  void* arg;
};

unsigned __stdcall thread_main(void* start) {
  const ThreadStart begin = *static_cast<ThreadStart*>(start);
  delete static_cast<ThreadStart*>(start);
  begin.main(begin.arg);
  return 0;
}

}  // namespace

void program_arguments(int& argc, char**& argv) {
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr || count <= 0) return;
  try {
    // Kept for the life of the process, as the C library's own are.
    char** texts = new char*[static_cast<std::size_t>(count) + 1];
    for (int i = 0; i < count; ++i) {
      const std::string text = narrow(wide[i]);
      texts[i] = new char[text.size() + 1];
      text.copy(texts[i], text.size());
      texts[i][text.size()] = '\0';
    }
    texts[count] = nullptr;
    argc = count;
    argv = texts;
  } catch (const std::bad_alloc&) {
    // The C library's arguments stay.
  }
  LocalFree(wide);
}

std::size_t usable_processors() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) {
    const int count = std::popcount(static_cast<std::uint64_t>(process));
    if (count > 0) return static_cast<std::size_t>(count);
  }
  SYSTEM_INFO info{};
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors > 0 ? info.dwNumberOfProcessors : 1;
}

namespace {

// Whether HANDLE is the folder the process was started in. Wine, started
// with its standard input closed, has the current folder there (the host's
// descriptor 0 is the first it opens, for that folder).
bool is_current_folder(HANDLE handle) {
  // The basic information first: it asks nothing that moves a file's
  // access time.
  FILE_BASIC_INFO basic{};
  if (!GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) ||
      (basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return false;
  }
  const HANDLE folder = CreateFileW(L".", FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (folder == INVALID_HANDLE_VALUE) return false;
  FILE_ID_INFO given{};
  FILE_ID_INFO current{};
  const bool same = GetFileInformationByHandleEx(handle, FileIdInfo, &given, sizeof given) &&
                    GetFileInformationByHandleEx(folder, FileIdInfo, &current, sizeof current) &&
                    std::memcmp(&given.FileId, &current.FileId, sizeof given.FileId) == 0;
  CloseHandle(folder);
  return same;
}

}  // namespace

bool settle_standard_handles() {
  constexpr DWORD k_std[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  bool stdin_closed = false;
  for (int fd = 0; fd <= 2; ++fd) {
    const HANDLE standard = GetStdHandle(k_std[fd]);
    const intptr_t crt = _get_osfhandle(fd);
    // A standard input that is the current folder is taken for a closed
    // one (a redirection from "." is taken so too).
    const bool missing = standard == nullptr || standard == INVALID_HANDLE_VALUE || crt == -1 ||
                         crt == -2 || crt == 0 || (fd == 0 && is_current_folder(standard));
    if (missing) {
      if (fd == 0) stdin_closed = true;
      // The null device open for reading only: a write there fails as on
      // the missing handle instead of vanishing as a success.
      const HANDLE null_device =
          CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                      OPEN_EXISTING, 0, nullptr);
      if (null_device != INVALID_HANDLE_VALUE) {
        const int opened = _open_osfhandle(reinterpret_cast<intptr_t>(null_device), _O_RDONLY);
        if (opened >= 0 && opened != fd) {
          _dup2(opened, fd);
          _close(opened);
        } else if (opened < 0) {
          CloseHandle(null_device);
        }
        const intptr_t now = _get_osfhandle(fd);
        if (now != -1 && now != -2) SetStdHandle(k_std[fd], reinterpret_cast<HANDLE>(now));
      }
    }
    _setmode(fd, _O_BINARY);
  }
  console_handles_changed();
  return stdin_closed;
}

void on_interruption(void (*on_interrupt)(int)) {
  // Ctrl-C that the parent left ignored stays so: the system then calls no
  // handler for it.
  g_on_interrupt.store(on_interrupt);
  SetConsoleCtrlHandler(on_console_event, TRUE);
}

void end_by(int) { ExitProcess(k_interrupted_status); }

void wait_for_end() {
  for (;;) Sleep(INFINITE);
}

bool start_quiet_thread(void* (*main)(void*), void* arg, ThreadHandle& thread) {
  // Interruptions come on a thread of their own here: any thread is quiet.
  auto* start = new (std::nothrow) ThreadStart{main, arg};
  if (start == nullptr) return false;
  const std::uintptr_t handle = _beginthreadex(nullptr, 0, thread_main, start, 0, nullptr);
  if (handle == 0) {
    delete start;
    return false;
  }
  thread = static_cast<ThreadHandle>(handle);
  return true;
}

void join_thread(ThreadHandle thread) {
  const HANDLE handle = reinterpret_cast<HANDLE>(thread);
  WaitForSingleObject(handle, INFINITE);
  CloseHandle(handle);
}

void wait_on(const std::uint32_t* word, std::uint32_t value) {
  const AddressWaits& waits = address_waits();
  if (waits.wait != nullptr) {
    std::uint32_t expected = value;
    waits.wait(const_cast<std::uint32_t*>(word), &expected, sizeof expected, INFINITE);
    return;
  }
  // Without it: a short sleep, after which the caller looks again.
  Sleep(1);
}

void wake_one(const std::uint32_t* word) {
  const AddressWaits& waits = address_waits();
  if (waits.wake != nullptr) waits.wake(const_cast<std::uint32_t*>(word));
}

}  // namespace common::sys
