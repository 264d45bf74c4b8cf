// The seam on Windows: error numbers, UTF-8 and UTF-16, the paths names
// give, device names, and the table of handles the seam opened.
#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cwchar>
#include <map>
#include <mutex>
#include <new>
#include <vector>

#include "common/platform/win32/win32.hpp"

namespace common::sys::win32 {

// Many codes fold into one number, so the Windows code cannot be had back from errno. A code that
// is not listed, 0 included, comes out as EIO, so the result is never 0 and cannot pass for
// success.
int errno_of(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_NAME:
    case ERROR_NO_MORE_FILES:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_DELETE_PENDING:
    case ERROR_CANNOT_MAKE:
    case ERROR_PRIVILEGE_NOT_HELD:
    case ERROR_NOT_LOCKED:
      return EACCES;
    // A file or range that another handle holds gets a number of its own, so that a caller can
    // tell "busy" from the EACCES of a refused right.
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EWOULDBLOCK;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_INVALID_HANDLE:
    case ERROR_DIRECT_ACCESS_HANDLE:
      return EBADF;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
    case ERROR_PIPE_NOT_CONNECTED:  // Wine's, for a write after the reader has gone
      return EPIPE;
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_BUFFER_OVERFLOW:
      return ENAMETOOLONG;
    case ERROR_INVALID_PARAMETER:
    case ERROR_NEGATIVE_SEEK:
    case ERROR_INVALID_FUNCTION:
      return EINVAL;
    case ERROR_NOT_SUPPORTED:
      return ENOTSUP;
    case ERROR_CALL_NOT_IMPLEMENTED:
      return ENOSYS;
    case ERROR_WRITE_PROTECT:
      return EROFS;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_CANT_RESOLVE_FILENAME:
      return ELOOP;
    case ERROR_NO_UNICODE_TRANSLATION:
      return EILSEQ;
    case ERROR_OPERATION_ABORTED:
      return EINTR;
    default:
      return EIO;
  }
}

// Sets errno and gives -1 in one expression, so that a failing call can end in a single return.
int fail(int error) {
  errno = error;
  return -1;
}

// The last error belongs to the thread and later system calls may replace it, so this has to run
// directly after the call that failed.
int fail_last() { return fail(errno_of(GetLastError())); }

HANDLE handle_of(int fd) {
  const intptr_t handle = _get_osfhandle(fd);
  // The C library gives -1 for a bad descriptor and -2 for a standard one with no stream behind
  // it. Neither is a handle to pass on.
  if (handle == -1 || handle == -2) {
    errno = EBADF;
    return INVALID_HANDLE_VALUE;
  }
  return reinterpret_cast<HANDLE>(handle);
}

// Ownership passes in both outcomes: on success closing the descriptor closes the handle, on
// failure it is closed here. A caller must not close it again.
int adopt(HANDLE handle, bool read_only) {
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle),
                                 _O_BINARY | _O_NOINHERIT | (read_only ? _O_RDONLY : 0));
  if (fd < 0) {
    CloseHandle(handle);
    // Set after CloseHandle(), so that nothing done while cleaning up decides the number the
    // caller sees.
    errno = EMFILE;
  }
  return fd;
}

bool widen(std::string_view text, std::wstring& wide) {
  wide.clear();
  // The conversion call reports a length of 0 as an error, so empty text has to succeed before it.
  if (text.empty()) return true;
  const int size = static_cast<int>(text.size());
  // The first call only measures. MB_ERR_INVALID_CHARS makes bad UTF-8 fail instead of being
  // replaced. As the length is passed, no terminator is counted: the two bytes C3 A9 give n = 1.
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
  if (n <= 0) {
    errno = EILSEQ;
    return false;
  }
  wide.resize(static_cast<std::size_t>(n));
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, wide.data(), n);
  return true;
}

// Measures, then converts into a string of exactly that size, as widen() does. It has no error
// result: a conversion that fails gives an empty string, just as empty input does.
std::string narrow(std::wstring_view wide) {
  std::string text;
  if (wide.empty()) return text;
  const int size = static_cast<int>(wide.size());
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return text;
  text.resize(static_cast<std::size_t>(n));
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, text.data(), n, nullptr, nullptr);
  return text;
}

namespace {

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }
bool is_separator_byte(char c) { return c == '\\' || c == '/'; }

// "C:\x", "\x", "/x", "\\server\x": not looked up in a folder. "C:x" is
// relative to drive C's own current folder, which no folder handle gives.
bool is_absolute(const std::wstring& name) {
  if (!name.empty() && is_separator(name[0])) return true;
  // Only the colon in second place is tested, so "C:x" passes here and path_at() hands it on
  // unjoined.
  return name.size() >= 2 && name[1] == L':';
}

// Folds a to z alone and ignores the locale, which is enough for the reserved names. Other bytes,
// those of UTF-8 sequences among them, have to match exactly.
bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

struct Entry {
  Kept kind;
  std::wstring path;  // a folder's path; a new file's full path
  // Tells a kept time from none. While it is false, kept_access() fails and set_access() changes
  // nothing.
  bool has_access = false;
  LARGE_INTEGER access{};  // an opened file's access time when it was opened
};

// Held for every use of g_table. It is not recursive, so a function that holds it must not call
// another one here that takes it.
std::mutex g_table_lock;
// Keyed by descriptor number. The C library hands out closed numbers again, so an entry left
// behind would describe the wrong file.
std::map<int, Entry> g_table;

}  // namespace

std::wstring full_path(const std::wstring& path) {
  // With no buffer the call gives the size needed with the terminator, and on success with a
  // buffer the length without it. For "C:\a" n is 5 and got is 4.
  const DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (n == 0) return path;
  std::wstring full(n, L'\0');
  const DWORD got = GetFullPathNameW(path.c_str(), n, full.data(), nullptr);
  // A result of n or more means the path has grown since it was measured, as when another thread
  // changes the current folder. The path then goes back as it came.
  if (got == 0 || got >= n) return path;
  full.resize(got);
  return full;
}

// Failures come back as false with errno set. Running out of memory is caught here as well,
// including while folder_path() copies the folder's path.
bool path_at(int dir, const char* name, std::wstring& path) {
  try {
    std::wstring wide;
    if (!widen(name, wide)) return false;
    // Joined to a folder, an empty name would give the folder itself, so it is refused as a name
    // that does not exist.
    if (wide.empty()) {
      errno = ENOENT;
      return false;
    }
    // DIR is not looked up for an absolute name, so even a descriptor unknown to the table does no
    // harm there.
    if (dir == k_current_folder || is_absolute(wide)) {
      path = std::move(wide);
    } else {
      if (!folder_path(dir, path)) return false;
      // A drive's root such as "C:\" already ends in a separator and must not get a second one.
      if (!path.empty() && !is_separator(path.back())) path += L'\\';
      path += wide;
    }
    // Past MAX_PATH only the \\?\ form reaches a file; it takes the full
    // path with backslashes alone.
    if (path.size() >= MAX_PATH && path.rfind(L"\\\\?\\", 0) != 0) {
      std::wstring full = full_path(path);
      if (full.rfind(L"\\\\", 0) == 0) {
        // A share loses its two leading backslashes: "\\server\share\f" becomes
        // "\\?\UNC\server\share\f". A drive path only gets the prefix: "C:\d\f" becomes
        // "\\?\C:\d\f".
        path = L"\\\\?\\UNC\\" + full.substr(2);
      } else {
        path = L"\\\\?\\" + full;
      }
    }
    return true;
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
    return false;
  }
}

bool is_device_name(std::string_view name, bool* is_null) {
  // Cleared first, so that each return below leaves a definite answer, also for a name that is no
  // device.
  if (is_null != nullptr) *is_null = false;
  // Every name in the device namespaces.
  if (name.size() >= 4 && is_separator_byte(name[0]) && is_separator_byte(name[1]) &&
      name[2] == '.' && is_separator_byte(name[3])) {
    if (is_null != nullptr) *is_null = ascii_iequal(name.substr(4), "NUL");
    return true;
  }
  // 14 is the four bytes of the prefix and the ten of GLOBALROOT. The answer for NUL stays false
  // on this way out.
  if (name.size() >= 14 && is_separator_byte(name[0]) && is_separator_byte(name[1]) &&
      name[2] == '?' && is_separator_byte(name[3]) &&
      ascii_iequal(name.substr(4, 10), "GLOBALROOT")) {
    return true;
  }
  // The last component, without a drive.
  std::size_t start = 0;
  // Each separator moves the start past itself, so the last one wins. A colon counts only at index
  // 1, as a drive's. "C:\d\nul.txt" leaves "nul.txt", and a name ending in a separator leaves
  // nothing, which is no device.
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (is_separator_byte(name[i]) || (i == 1 && name[i] == ':')) start = i + 1;
  }
  std::string_view base = name.substr(start);
  // The reserved name counts with any extension, and with trailing spaces
  // or a colon.
  const std::size_t dot = base.find_first_of(".:");
  // The cut comes before the spaces are trimmed, so "nul .txt" becomes "nul " and then "nul".
  if (dot != std::string_view::npos) base = base.substr(0, dot);
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  bool device = false;
  if (base.size() == 3) {
    device = ascii_iequal(base, "CON") || ascii_iequal(base, "PRN") || ascii_iequal(base, "AUX") ||
             ascii_iequal(base, "NUL");
    if (device && is_null != nullptr) *is_null = ascii_iequal(base, "NUL");
  } else if (base.size() == 4 && base[3] >= '1' && base[3] <= '9') {
    device = ascii_iequal(base.substr(0, 3), "COM") || ascii_iequal(base.substr(0, 3), "LPT");
  } else if (base.size() == 6 || base.size() == 7) {
    // The lengths are those of CONIN$ and CONOUT$.
    device = ascii_iequal(base, "CONIN$") || ascii_iequal(base, "CONOUT$");
  }
  return device;
}

}  // namespace common::sys::win32

namespace common::sys {

// Gives the length valid UTF-8 would have in UTF-16 without converting it. One ASCII letter, a
// two-byte and a four-byte character, seven bytes in all, count 1 + 1 + 2 = 4.
std::size_t name_length(std::string_view text) {
  // Every byte but a continuation byte starts a unit; a four-byte sequence
  // is a surrogate pair. A byte that is no UTF-8 counts as one.
  std::size_t units = 0;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte & 0xC0) != 0x80) ++units;
    // The lead byte of a four-byte sequence was counted once above. This adds the second half of
    // its pair.
    if (byte >= 0xF0) ++units;
  }
  return units;
}

}  // namespace common::sys

namespace common::sys::win32 {

// An entry already under FD is replaced whole, its access time included, so nothing from an
// earlier use of the number survives.
void remember(int fd, Kept kind, std::wstring path, const LARGE_INTEGER* access) {
  try {
    const std::lock_guard<std::mutex> hold(g_table_lock);
    Entry entry{kind, std::move(path)};
    if (access != nullptr) {
      entry.has_access = true;
      entry.access = *access;
    }
    g_table.insert_or_assign(fd, std::move(entry));
  } catch (...) {
    // Without memory the handle works on; it is only unknown to the table.
  }
}

// A number without an entry is no error. Once a descriptor is closed another thread may get its
// number, so a late call could remove that thread's new entry.
void forget(int fd) {
  const std::lock_guard<std::mutex> hold(g_table_lock);
  g_table.erase(fd);
}

// ACCESS is left untouched when the answer is false.
bool kept_access(int fd, LARGE_INTEGER& access) {
  const std::lock_guard<std::mutex> hold(g_table_lock);
  const auto at = g_table.find(fd);
  if (at == g_table.end() || !at->second.has_access) return false;
  access = at->second.access;
  return true;
}

// Only updates a time that remember() stored. It neither adds an entry nor gives a time to one
// without.
void set_access(int fd, LARGE_INTEGER access) {
  const std::lock_guard<std::mutex> hold(g_table_lock);
  const auto at = g_table.find(fd);
  if (at == g_table.end() || !at->second.has_access) return;
  at->second.access = access;
}

bool folder_path(int dir, std::wstring& path) {
  const std::lock_guard<std::mutex> hold(g_table_lock);
  const auto at = g_table.find(dir);
  if (at == g_table.end() || at->second.kind != Kept::folder) {
    errno = EBADF;
    return false;
  }
  // Copied under the lock, so the caller's string stays good when the entry is forgotten. A failed
  // allocation leaves as an exception, which path_at() turns into ENOMEM.
  path = at->second.path;
  return true;
}

// The counterpart of folder_path(): folders are refused here. KIND is written only on success and
// may be null.
bool file_path(int fd, std::wstring& path, Kept* kind) {
  const std::lock_guard<std::mutex> hold(g_table_lock);
  const auto at = g_table.find(fd);
  if (at == g_table.end() || at->second.kind == Kept::folder) {
    errno = EBADF;
    return false;
  }
  try {
    path = at->second.path;
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
    return false;
  }
  if (kind != nullptr) *kind = at->second.kind;
  return true;
}

// Searches in descriptor order and gives the first match. Files that were merely opened are passed
// over. FULL has to be in the form full_path() gives, since the texts are compared and not the
// files.
int own_new_file(const std::wstring& full, Kept* kind) {
  const std::lock_guard<std::mutex> hold(g_table_lock);
  for (const auto& [fd, entry] : g_table) {
    if (entry.kind != Kept::new_file && entry.kind != Kept::kept_file) continue;
    // TRUE ignores case by ordinal rules, not by locale. A comparison that fails gives 0 and so
    // counts as no match.
    if (CompareStringOrdinal(entry.path.c_str(), static_cast<int>(entry.path.size()), full.c_str(),
                             static_cast<int>(full.size()), TRUE) == CSTR_EQUAL) {
      if (kind != nullptr) *kind = entry.kind;
      return fd;
    }
  }
  return -1;
}

// Works in two steps: matching entries are taken out of the table under the lock, then the
// descriptors are redirected without it, so that other threads do not wait on system calls.
bool let_go_of(const std::wstring& full) {
  std::vector<int> held;
  {
    const std::lock_guard<std::mutex> hold(g_table_lock);
    for (auto at = g_table.begin(); at != g_table.end();) {
      const Entry& entry = at->second;
      if (entry.kind != Kept::folder &&
          CompareStringOrdinal(entry.path.c_str(), static_cast<int>(entry.path.size()),
                               full.c_str(), static_cast<int>(full.size()), TRUE) == CSTR_EQUAL) {
        held.push_back(at->first);
        // erase() gives the next entry. Advancing the erased iterator instead would be undefined.
        at = g_table.erase(at);
      } else {
        ++at;
      }
    }
  }
  for (const int fd : held) {
    const HANDLE null_device = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                           nullptr, OPEN_EXISTING, 0, nullptr);
    if (null_device == INVALID_HANDLE_VALUE) continue;
    const int spare = _open_osfhandle(reinterpret_cast<intptr_t>(null_device), _O_RDONLY);
    if (spare < 0) {
      // No descriptor took the handle over, so it is closed directly. Once one has, _close()
      // closes both.
      CloseHandle(null_device);
      continue;
    }
    // The number stays taken, so that whoever still holds it cannot end up writing to or closing
    // some unrelated file that got the same number.
    _dup2(spare, fd);  // closes the file's handle
    _close(spare);
  }
  return !held.empty();
}

// Changes the kind alone and keeps path and access time. This is how a new file can become a kept
// one. An unknown descriptor is ignored.
void set_kind(int fd, Kept kind) {
  const std::lock_guard<std::mutex> hold(g_table_lock);
  const auto at = g_table.find(fd);
  if (at != g_table.end()) at->second.kind = kind;
}

}  // namespace common::sys::win32
