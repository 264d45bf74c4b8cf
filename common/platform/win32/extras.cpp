// A file's extra data on Windows, as the extended attributes of the seam:
// its DACL, as "security.windows.dacl", and each named data stream NAME, as
// "user.stream.NAME" with the stream's bytes for its value. The rewrite
// carries them from the input to its result as it carries extended
// attributes elsewhere. Where the volume (or Wine) keeps no security or no
// named streams, there are none of them.
#include <aclapi.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "common/platform/win32/win32.hpp"

namespace common::sys {

using namespace win32;

namespace {

constexpr std::string_view k_dacl = "security.windows.dacl";
constexpr std::string_view k_stream = "user.stream.";
constexpr DWORD k_most_per_call = 1u << 30;

// The answers of a volume or a system that keeps no such data.
bool unsupported(DWORD error) {
  return error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED ||
         error == ERROR_INVALID_PARAMETER || error == ERROR_CALL_NOT_IMPLEMENTED;
}

// The self-relative security descriptor of HANDLE with its DACL alone: 0,
// ENOTSUP where the file keeps none, or the error number.
int read_security(HANDLE handle, std::vector<unsigned char>& descriptor) {
  descriptor.resize(256);
  for (;;) {
    DWORD needed = 0;
    if (GetKernelObjectSecurity(handle, DACL_SECURITY_INFORMATION, descriptor.data(),
                                static_cast<DWORD>(descriptor.size()), &needed)) {
      descriptor.resize(GetSecurityDescriptorLength(descriptor.data()));
      return 0;
    }
    const DWORD error = GetLastError();
    if (error != ERROR_INSUFFICIENT_BUFFER || needed <= descriptor.size()) {
      return unsupported(error) ? ENOTSUP : errno_of(error);
    }
    descriptor.resize(needed);
  }
}

// Whether the DACL is the file's own rather than all inherited from its
// folder: protected from inheritance, null (open to all), or with an entry
// of its own. An inherited one the result gets from the same folder.
bool own_dacl(const std::vector<unsigned char>& descriptor) {
  PSECURITY_DESCRIPTOR sd = const_cast<unsigned char*>(descriptor.data());
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  if (!GetSecurityDescriptorControl(sd, &control, &revision) ||
      !GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted) || !present) {
    return false;
  }
  if ((control & SE_DACL_PROTECTED) != 0 || dacl == nullptr) return true;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (GetAce(dacl, i, &ace) && (static_cast<ACE_HEADER*>(ace)->AceFlags & INHERITED_ACE) == 0) {
      return true;
    }
  }
  return false;
}

// Gives HANDLE the DACL of DESCRIPTOR (none: an empty one of its own, so
// that it has what its folder gives alone), protected from inheritance as
// it was; the inherited entries are the folder's.
int write_security(HANDLE handle, const void* value, std::size_t size) {
  std::vector<unsigned char> descriptor;
  ACL empty{};
  PACL dacl = &empty;
  SECURITY_INFORMATION what = DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION;
  if (value != nullptr) {
    // A copy: the descriptor's parts are read in place, aligned.
    descriptor.assign(static_cast<const unsigned char*>(value),
                      static_cast<const unsigned char*>(value) + size);
    PSECURITY_DESCRIPTOR sd = descriptor.data();
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    if (size < sizeof(SECURITY_DESCRIPTOR_RELATIVE) || !IsValidSecurityDescriptor(sd) ||
        GetSecurityDescriptorLength(sd) > size ||
        !GetSecurityDescriptorControl(sd, &control, &revision) ||
        !GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted) || !present) {
      return fail(EINVAL);
    }
    if ((control & SE_DACL_PROTECTED) != 0) {
      what = DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION;
    }
  } else if (!InitializeAcl(&empty, sizeof empty, ACL_REVISION)) {
    return fail_last();
  }
  const DWORD error =
      SetSecurityInfo(handle, SE_FILE_OBJECT, what, nullptr, nullptr, dacl, nullptr);
  return error == ERROR_SUCCESS ? 0 : fail(errno_of(error));
}

// The names of HANDLE's named data streams: 0, ENOTSUP where the file
// keeps none, or the error number.
int read_streams(HANDLE handle, std::vector<std::wstring>& names) {
  std::vector<unsigned char> buffer(4096);
  for (;;) {
    if (GetFileInformationByHandleEx(handle, FileStreamInfo, buffer.data(),
                                     static_cast<DWORD>(buffer.size()))) {
      break;
    }
    const DWORD error = GetLastError();
    if (error == ERROR_HANDLE_EOF) return 0;  // no stream at all: a folder
    if (error != ERROR_MORE_DATA) return unsupported(error) ? ENOTSUP : errno_of(error);
    if (buffer.size() >= (1u << 24)) return E2BIG;
    buffer.resize(buffer.size() * 4);
  }
  // Each is ":NAME:TYPE"; the unnamed one "::$DATA".
  constexpr std::wstring_view k_data = L":$DATA";
  for (std::size_t at = 0;;) {
    const auto* entry = reinterpret_cast<const FILE_STREAM_INFO*>(buffer.data() + at);
    const std::wstring_view full(entry->StreamName, entry->StreamNameLength / sizeof(wchar_t));
    if (full.size() > 1 + k_data.size() && full.front() == L':' && full.ends_with(k_data)) {
      names.emplace_back(full.substr(1, full.size() - 1 - k_data.size()));
    }
    if (entry->NextEntryOffset == 0) return 0;
    at += entry->NextEntryOffset;
  }
}

// The path of FD's stream that NAME (an attribute name) gives.
bool stream_path(int fd, std::string_view name, std::wstring& path, Kept* kind) {
  std::wstring stream;
  if (!widen(name.substr(k_stream.size()), stream)) return false;
  if (stream.empty() || stream.find_first_of(L":\\/") != std::wstring::npos) {
    errno = ENODATA;
    return false;
  }
  if (!file_path(fd, path, kind)) return false;
  path += L':';
  path += stream;
  return true;
}

// Runs CHANGE on a stream of the file open on FD. A new file marked to
// vanish takes no new open of its streams (its deletion is pending): the
// mark is lifted for the change, and set again.
template <typename Change>
int change_stream(int fd, Kept kind, Change change) {
  const int result = change();
  if (result == 0 || kind != Kept::new_file || errno != EACCES) return result;
  const HANDLE handle = handle_of(fd);
  if (handle == INVALID_HANDLE_VALUE) return -1;
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = FALSE;
  if (!SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition)) {
    errno = EACCES;
    return -1;
  }
  const int again = change();
  const int error = errno;
  disposition.DeleteFile = TRUE;
  SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition);
  errno = error;
  return again;
}

std::ptrdiff_t give(const void* bytes, std::size_t length, void* value, std::size_t size) {
  if (size == 0) return static_cast<std::ptrdiff_t>(length);
  if (length > size) return fail(ERANGE);
  if (length != 0) std::memcpy(value, bytes, length);
  return static_cast<std::ptrdiff_t>(length);
}

std::ptrdiff_t list(int fd, char* names, std::size_t size) {
  const HANDLE handle = handle_of(fd);
  if (handle == INVALID_HANDLE_VALUE) return -1;
  std::string all;
  std::vector<unsigned char> descriptor;
  if (const int error = read_security(handle, descriptor); error == 0) {
    if (own_dacl(descriptor)) all.append(k_dacl).push_back('\0');
  } else if (error != ENOTSUP) {
    return fail(error);
  }
  std::vector<std::wstring> streams;
  if (const int error = read_streams(handle, streams); error != 0 && error != ENOTSUP) {
    return fail(error);
  }
  for (const std::wstring& stream : streams) {
    all.append(k_stream).append(narrow(stream)).push_back('\0');
  }
  return give(all.data(), all.size(), names, size);
}

std::ptrdiff_t read_stream(int fd, std::string_view name, void* value, std::size_t size) {
  std::wstring path;
  Kept kind{};
  if (!stream_path(fd, name, path, &kind)) return -1;
  const HANDLE stream = CreateFileW(path.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
  if (stream == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return fail(error == ERROR_FILE_NOT_FOUND ? ENODATA : errno_of(error));
  }
  LARGE_INTEGER length{};
  std::ptrdiff_t result = -1;
  if (!GetFileSizeEx(stream, &length)) {
    result = fail_last();
  } else if (static_cast<std::uint64_t>(length.QuadPart) >
             static_cast<std::uint64_t>(PTRDIFF_MAX)) {
    result = fail(E2BIG);
  } else if (size == 0) {
    result = static_cast<std::ptrdiff_t>(length.QuadPart);
  } else if (static_cast<std::uint64_t>(length.QuadPart) > size) {
    result = fail(ERANGE);
  } else {
    // Read to its end; a stream grown past SIZE meanwhile is ERANGE, to
    // be asked again.
    auto* bytes = static_cast<unsigned char*>(value);
    std::size_t got = 0;
    bool failed = false;
    for (;;) {
      unsigned char spare = 0;
      const bool full = got == size;
      const DWORD ask =
          full ? 1 : static_cast<DWORD>(std::min<std::size_t>(size - got, k_most_per_call));
      DWORD n = 0;
      if (!ReadFile(stream, full ? &spare : bytes + got, ask, &n, nullptr)) {
        result = fail_last();
        failed = true;
        break;
      }
      if (n == 0) break;
      if (full) {
        result = fail(ERANGE);
        failed = true;
        break;
      }
      got += n;
    }
    if (!failed) result = static_cast<std::ptrdiff_t>(got);
  }
  CloseHandle(stream);
  return result;
}

int write_stream(int fd, std::string_view name, const void* value, std::size_t size) {
  std::wstring path;
  Kept kind{};
  if (!stream_path(fd, name, path, &kind)) return errno == ENODATA ? fail(EINVAL) : -1;
  return change_stream(fd, kind, [&]() {
    const HANDLE stream = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                      CREATE_ALWAYS, 0, nullptr);
    if (stream == INVALID_HANDLE_VALUE) return fail_last();
    const auto* bytes = static_cast<const unsigned char*>(value);
    int result = 0;
    for (std::size_t done = 0; done < size;) {
      DWORD n = 0;
      const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(size - done, k_most_per_call));
      if (!WriteFile(stream, bytes + done, ask, &n, nullptr)) {
        result = fail_last();
        break;
      }
      done += n;
    }
    if (!CloseHandle(stream) && result == 0) result = fail_last();
    return result;
  });
}

int remove_stream(int fd, std::string_view name) {
  std::wstring path;
  Kept kind{};
  if (!stream_path(fd, name, path, &kind)) return -1;
  return change_stream(fd, kind, [&]() {
    if (DeleteFileW(path.c_str())) return 0;
    const DWORD error = GetLastError();
    return fail(error == ERROR_FILE_NOT_FOUND ? ENODATA : errno_of(error));
  });
}

}  // namespace

std::ptrdiff_t list_xattrs(int fd, char* names, std::size_t size) {
  try {
    return list(fd, names, size);
  } catch (const std::bad_alloc&) {
    return fail(ENOMEM);
  }
}

std::ptrdiff_t get_xattr(int fd, const char* name, void* value, std::size_t size) {
  try {
    const std::string_view wanted(name);
    if (wanted == k_dacl) {
      const HANDLE handle = handle_of(fd);
      if (handle == INVALID_HANDLE_VALUE) return -1;
      std::vector<unsigned char> descriptor;
      if (const int error = read_security(handle, descriptor); error != 0) {
        return fail(error == ENOTSUP ? ENODATA : error);
      }
      return give(descriptor.data(), descriptor.size(), value, size);
    }
    if (wanted.starts_with(k_stream)) return read_stream(fd, wanted, value, size);
    return fail(ENODATA);
  } catch (const std::bad_alloc&) {
    return fail(ENOMEM);
  }
}

int set_xattr(int fd, const char* name, const void* value, std::size_t size) {
  try {
    const std::string_view wanted(name);
    if (wanted == k_dacl) {
      const HANDLE handle = handle_of(fd);
      if (handle == INVALID_HANDLE_VALUE) return -1;
      return write_security(handle, value == nullptr ? "" : value, size);
    }
    if (wanted.starts_with(k_stream)) return write_stream(fd, wanted, value, size);
    return fail(ENOTSUP);
  } catch (const std::bad_alloc&) {
    return fail(ENOMEM);
  }
}

int remove_xattr(int fd, const char* name) {
  try {
    const std::string_view wanted(name);
    if (wanted == k_dacl) {
      const HANDLE handle = handle_of(fd);
      if (handle == INVALID_HANDLE_VALUE) return -1;
      return write_security(handle, nullptr, 0);
    }
    if (wanted.starts_with(k_stream)) return remove_stream(fd, wanted);
    return fail(ENODATA);
  } catch (const std::bad_alloc&) {
    return fail(ENOMEM);
  }
}

}  // namespace common::sys
