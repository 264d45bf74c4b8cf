// The seam on Windows: text written to a console. The programs write
// UTF-8; a console takes UTF-16, so standard output and standard error on a
// console are converted, a sequence split between two writes is carried to
// the next, and an invalid byte shows as U+FFFD. Files and pipes get the
// bytes as they are.
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

#include "common/platform/win32/win32.hpp"

namespace common::sys::win32 {
namespace {

enum : int { k_unknown = 0, k_console = 1, k_not_console = 2 };

struct ConsoleOut {
  std::atomic<int> state{k_unknown};
  std::mutex lock;
  std::array<unsigned char, 4> pending{};  // the start of a split sequence
  std::size_t pending_size = 0;
};

std::array<ConsoleOut, 3> g_out;

bool is_console(int fd) {
  ConsoleOut& out = g_out[static_cast<std::size_t>(fd)];
  int state = out.state.load(std::memory_order_acquire);
  if (state == k_unknown) {
    const HANDLE handle = handle_of(fd);
    DWORD mode = 0;
    state = handle != INVALID_HANDLE_VALUE && GetFileType(handle) == FILE_TYPE_CHAR &&
                    GetConsoleMode(handle, &mode)
                ? k_console
                : k_not_console;
    out.state.store(state, std::memory_order_release);
  }
  return state == k_console;
}

// The length of the sequence a lead byte starts, or 0 for a byte that
// starts none.
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// Whether BYTE may follow the bytes before it at position I of a sequence
// that LEAD starts (no overlong forms, no surrogates, nothing past U+10FFFF).
bool continues(unsigned char lead, std::size_t i, unsigned char byte) {
  if ((byte & 0xC0) != 0x80) return false;
  if (i != 1) return true;
  if (lead == 0xE0) return byte >= 0xA0;
  if (lead == 0xED) return byte <= 0x9F;
  if (lead == 0xF0) return byte >= 0x90;
  if (lead == 0xF4) return byte <= 0x8F;
  return true;
}

// Decodes what BYTES hold into WIDE; a sequence cut short at the end is
// left in CARRY for the next write.
void decode(ConsoleOut& out, const unsigned char* bytes, std::size_t size, std::wstring& wide) {
  std::array<unsigned char, 4> sequence{};
  std::size_t have = out.pending_size;
  sequence = out.pending;
  out.pending_size = 0;
  std::size_t at = 0;
  const auto emit = [&wide](std::uint32_t code) {
    if (code >= 0x10000) {
      code -= 0x10000;
      wide += static_cast<wchar_t>(0xD800 + (code >> 10));
      wide += static_cast<wchar_t>(0xDC00 + (code & 0x3FF));
    } else {
      wide += static_cast<wchar_t>(code);
    }
  };
  while (at < size || have > 0) {
    if (have == 0) {
      const unsigned char lead = bytes[at++];
      const std::size_t length = sequence_length(lead);
      if (length == 1) {
        wide += static_cast<wchar_t>(lead);
        continue;
      }
      if (length == 0) {
        emit(0xFFFD);
        continue;
      }
      sequence[0] = lead;
      have = 1;
    }
    const std::size_t length = sequence_length(sequence[0]);
    while (have < length && at < size && continues(sequence[0], have, bytes[at])) {
      sequence[have++] = bytes[at++];
    }
    if (have == length) {
      std::uint32_t code = sequence[0] & (0x7F >> length);
      for (std::size_t i = 1; i < length; ++i) code = (code << 6) | (sequence[i] & 0x3F);
      emit(code);
      have = 0;
    } else if (at == size) {
      out.pending = sequence;
      out.pending_size = have;
      return;
    } else {
      emit(0xFFFD);  // cut short by a byte that does not continue it
      have = 0;
    }
  }
}

}  // namespace

bool write_console(int fd, const void* bytes, std::size_t size, std::ptrdiff_t& n) {
  if (fd != 1 && fd != 2) return false;
  if (!is_console(fd)) return false;
  ConsoleOut& out = g_out[static_cast<std::size_t>(fd)];
  const HANDLE handle = handle_of(fd);
  try {
    const std::lock_guard<std::mutex> hold(out.lock);
    std::wstring wide;
    decode(out, static_cast<const unsigned char*>(bytes), size, wide);
    std::size_t done = 0;
    while (done < wide.size()) {
      DWORD written = 0;
      const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(wide.size() - done, 8192));
      if (!WriteConsoleW(handle, wide.data() + done, piece, &written, nullptr) || written == 0) {
        n = fail_last();
        return true;
      }
      done += written;
    }
  } catch (...) {
    n = fail(ENOMEM);
    return true;
  }
  n = static_cast<std::ptrdiff_t>(size);
  return true;
}

void console_handles_changed() {
  for (ConsoleOut& out : g_out) out.state.store(k_unknown, std::memory_order_release);
}

}  // namespace common::sys::win32
