// The seam on Windows: handles and their bytes, names, and what the guarded
// rewrite needs. A handle is a CRT descriptor over a HANDLE, so that the
// code above works with ints as it does on POSIX; every name goes through
// the wide calls.
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <new>
#include <vector>

#include "common/platform/win32/win32.hpp"

namespace common::sys {

using namespace win32;

namespace {

constexpr std::int64_t k_unix_epoch = 116444736000000000LL;  // 1970 in FILETIME units
constexpr DWORD k_most_per_call = 1u << 30;
constexpr int k_rename_tries = 50;

timespec time_of(const FILETIME& time) {
  const std::int64_t units =
      static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) |
                                time.dwLowDateTime) -
      k_unix_epoch;
  std::int64_t seconds = units / 10000000;
  std::int64_t rest = units % 10000000;
  if (rest < 0) {
    rest += 10000000;
    --seconds;
  }
  timespec result{};
  result.tv_sec = static_cast<time_t>(seconds);
  result.tv_nsec = static_cast<long>(rest * 100);
  return result;
}

timespec time_of(const LARGE_INTEGER& time) {
  FILETIME file_time;
  file_time.dwLowDateTime = static_cast<DWORD>(time.QuadPart & 0xFFFFFFFF);
  file_time.dwHighDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(time.QuadPart) >> 32);
  return time_of(file_time);
}

FILETIME file_time_of(const timespec& time) {
  const std::int64_t units =
      static_cast<std::int64_t>(time.tv_sec) * 10000000 + time.tv_nsec / 100 + k_unix_epoch;
  FILETIME result;
  result.dwLowDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(units) & 0xFFFFFFFF);
  result.dwHighDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(units) >> 32);
  return result;
}

// Reparse points that stand for another name: a symbolic link or a
// junction. Other tags (a placeholder, a deduplicated file) are the file.
bool is_link(HANDLE handle, DWORD attributes) {
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return false;
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag)) return true;
  return tag.ReparseTag == IO_REPARSE_TAG_SYMLINK || tag.ReparseTag == IO_REPARSE_TAG_MOUNT_POINT;
}

FileMode mode_of(DWORD attributes, bool link) {
  if (link) return S_IFLNK | 0777;
  FileMode mode = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? S_IFDIR | 0111 : S_IFREG;
  mode |= (attributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444 : 0666;
  return mode;
}

void device_stat(FileStat* info, FileMode kind) {
  *info = FileStat{};
  info->st_mode = kind | 0666;
  info->st_nlink = 1;
}

// What a lookup finds when the file cannot be opened even for its
// attributes (a file whose deletion is pending, a system file in use):
// what the folder lists of it, without its identity.
int stat_listed(const std::wstring& path, FileStat* info) {
  WIN32_FIND_DATAW found{};
  const HANDLE search =
      FindFirstFileExW(path.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return fail_last();
  FindClose(search);
  *info = FileStat{};
  const bool link = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
                    (found.dwReserved0 == IO_REPARSE_TAG_SYMLINK ||
                     found.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT);
  info->st_mode = mode_of(found.dwFileAttributes, link);
  info->st_nlink = 1;
  info->st_size = static_cast<std::int64_t>(
      (static_cast<std::uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow);
  info->st_atim = time_of(found.ftLastAccessTime);
  info->st_mtim = time_of(found.ftLastWriteTime);
  info->st_ctim = info->st_mtim;
  info->birth = time_of(found.ftCreationTime);
  info->attributes = found.dwFileAttributes;
  return 0;
}

// A lookup by name: the file's own information, through a handle that
// asks for its attributes alone (which every share mode allows).
int stat_path(int dir, const char* name, FileStat* info, bool follow) {
  if (is_device_name(name)) {
    device_stat(info, S_IFCHR);
    return 0;
  }
  std::wstring path;
  if (!path_at(dir, name, path)) return -1;
  // A file this process is making, whose pending deletion keeps every
  // other open out: what its own handle says.
  Kept kind{};
  if (const int own = own_new_file(full_path(path), &kind); own >= 0) {
    const HANDLE handle = handle_of(own);
    if (handle != INVALID_HANDLE_VALUE) return stat_handle(handle, info, false);
  }
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  const HANDLE handle = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ||
        error == ERROR_DELETE_PENDING) {
      return stat_listed(path, info);
    }
    return fail(errno_of(error));
  }
  const int result = stat_handle(handle, info, !follow);
  CloseHandle(handle);
  return result;
}

bool wants_write(int flags) { return (flags & (O_WRONLY | O_RDWR)) != 0; }

int open_folder(int dir, const char* name) {
  std::wstring path;
  if (!path_at(dir, name, path)) return -1;
  // No FILE_SHARE_DELETE: the folder is neither renamed nor moved while the
  // handle holds it, so its path stays the one remembered here.
  const HANDLE handle = CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return fail_last();
  BY_HANDLE_FILE_INFORMATION about{};
  if (!GetFileInformationByHandle(handle, &about) ||
      (about.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    CloseHandle(handle);
    return fail(ENOTDIR);
  }
  const int fd = adopt(handle, true);
  if (fd >= 0) remember(fd, Kept::folder, full_path(path));
  return fd;
}

void set_disposition(HANDLE handle, bool remove) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = remove ? TRUE : FALSE;
  SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition);
}

// Gives the file open on HANDLE the attribute bits of the file it replaces
// (hidden, system, archive, ...), as a rename by itself would not. Its
// times stay as they are (zero: unchanged).
void take_attributes(HANDLE handle, const std::wstring& to) {
  const DWORD attributes = GetFileAttributesW(to.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  constexpr DWORD k_carried = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                              FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  const DWORD carried = attributes & k_carried;
  FILE_BASIC_INFO basic{};
  basic.FileAttributes = carried == 0 ? FILE_ATTRIBUTE_NORMAL : carried;
  SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic);
}

// Renames the file open on HANDLE (with DELETE access) to TO, replacing
// what is there in one step.
int rename_handle(HANDLE handle, const std::wstring& to) {
  const std::size_t name_bytes = to.size() * sizeof(wchar_t);
  std::vector<unsigned char> buffer;
  try {
    buffer.assign(sizeof(FILE_RENAME_INFO) + name_bytes + sizeof(wchar_t), 0);
  } catch (const std::bad_alloc&) {
    return fail(ENOMEM);
  }
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  rename->ReplaceIfExists = TRUE;
  rename->RootDirectory = nullptr;
  rename->FileNameLength = static_cast<DWORD>(name_bytes);
  std::memcpy(rename->FileName, to.c_str(), name_bytes);
  if (!SetFileInformationByHandle(handle, FileRenameInfo, rename,
                                  static_cast<DWORD>(buffer.size()))) {
    return fail_last();
  }
  return 0;
}

int move_replacing(const std::wstring& from, const std::wstring& to) {
  // No MOVEFILE_COPY_ALLOWED: a move to another volume fails (EXDEV).
  if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return 0;
  return fail_last();
}

// The volume serial number of a file, where Wine has none to give: the
// current folder's. Wine knows the volume of a file from its name, and
// gives 0 for a handle without one (a standard handle it was given by its
// host) and for a file on a host file system that no drive letter roots;
// so that such a file is the same file by every handle and name, every
// unknown volume is taken for the current folder's.
DWORD volume_or_current(DWORD serial) {
  if (serial != 0) return serial;
  static const DWORD current = [] {
    const HANDLE folder = CreateFileW(L".", FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder == INVALID_HANDLE_VALUE) return DWORD{0};
    BY_HANDLE_FILE_INFORMATION about{};
    const DWORD found = GetFileInformationByHandle(folder, &about) ? about.dwVolumeSerialNumber : 0;
    CloseHandle(folder);
    return found;
  }();
  return current;
}

// A file whose whole information cannot be had: Wine's for a handle its
// host gave (a standard handle redirected to a file), which has no name.
// Its parts can: the times and attributes, the size and links, the index.
// False for anything that is no file (a pipe, a device).
bool stat_nameless(HANDLE handle, FileStat* info, bool no_follow) {
  FILE_BASIC_INFO basic{};
  FILE_STANDARD_INFO standard{};
  FILE_ID_INFO id{};
  if (!GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) ||
      !GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard) ||
      !GetFileInformationByHandleEx(handle, FileIdInfo, &id, sizeof id)) {
    return false;
  }
  std::uint64_t index = 0;
  std::memcpy(&index, id.FileId.Identifier, sizeof index);
  info->st_dev = volume_or_current(static_cast<DWORD>(id.VolumeSerialNumber));
  info->st_ino = index;
  info->st_nlink = standard.NumberOfLinks;
  info->st_size = standard.EndOfFile.QuadPart;
  info->st_atim = time_of(basic.LastAccessTime);
  info->st_mtim = time_of(basic.LastWriteTime);
  info->st_ctim = time_of(basic.ChangeTime);
  info->birth = time_of(basic.CreationTime);
  info->attributes = basic.FileAttributes;
  info->st_mode = mode_of(basic.FileAttributes, no_follow && is_link(handle, basic.FileAttributes));
  return true;
}

}  // namespace

namespace win32 {

int stat_handle(HANDLE handle, FileStat* info, bool no_follow) {
  *info = FileStat{};
  // A file's information first: Wine's GetFileType counts as a read of a
  // file and moves its access time.
  BY_HANDLE_FILE_INFORMATION about{};
  if (!GetFileInformationByHandle(handle, &about)) {
    const DWORD error = GetLastError();
    if (stat_nameless(handle, info, no_follow)) return 0;
    const DWORD type = GetFileType(handle);
    if (type == FILE_TYPE_DISK || (type == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR)) {
      return fail(errno_of(error));
    }
    device_stat(info, type == FILE_TYPE_PIPE ? S_IFIFO : S_IFCHR);
    return 0;
  }
  info->st_dev = volume_or_current(about.dwVolumeSerialNumber);
  info->st_ino = (static_cast<std::uint64_t>(about.nFileIndexHigh) << 32) | about.nFileIndexLow;
  info->st_nlink = about.nNumberOfLinks;
  info->st_size = static_cast<std::int64_t>(
      (static_cast<std::uint64_t>(about.nFileSizeHigh) << 32) | about.nFileSizeLow);
  info->st_atim = time_of(about.ftLastAccessTime);
  info->st_mtim = time_of(about.ftLastWriteTime);
  info->birth = time_of(about.ftCreationTime);
  info->st_ctim = info->st_mtim;
  // The times as the file system keeps them (where the basic information
  // is to be had: Wine's whole-file information gives the access time of
  // the host's last look).
  FILE_BASIC_INFO basic{};
  if (GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)) {
    info->st_atim = time_of(basic.LastAccessTime);
    info->st_mtim = time_of(basic.LastWriteTime);
    info->st_ctim = time_of(basic.ChangeTime);
    info->birth = time_of(basic.CreationTime);
  }
  info->attributes = about.dwFileAttributes;
  info->st_mode =
      mode_of(about.dwFileAttributes, no_follow && is_link(handle, about.dwFileAttributes));
  return 0;
}

}  // namespace win32

int close(int fd) {
  forget(fd);
  return ::_close(fd);
}

std::ptrdiff_t read(int fd, void* buffer, std::size_t size) {
  const HANDLE handle = handle_of(fd);
  if (handle == INVALID_HANDLE_VALUE) return -1;
  DWORD got = 0;
  if (!ReadFile(handle, buffer, static_cast<DWORD>(std::min<std::size_t>(size, k_most_per_call)),
                &got, nullptr)) {
    const DWORD error = GetLastError();
    // The writer of a pipe has gone: the end of the input.
    if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) return 0;
    // A folder has no bytes to read.
    if (error == ERROR_INVALID_FUNCTION || error == ERROR_ACCESS_DENIED) {
      FILE_BASIC_INFO basic{};
      if (GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) &&
          (basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return fail(EISDIR);
      }
    }
    return fail(errno_of(error));
  }
  return static_cast<std::ptrdiff_t>(got);
}

std::ptrdiff_t write(int fd, const void* bytes, std::size_t size) {
  std::ptrdiff_t n = 0;
  if (write_console(fd, bytes, size, n)) return n;
  const HANDLE handle = handle_of(fd);
  if (handle == INVALID_HANDLE_VALUE) return -1;
  DWORD done = 0;
  if (!WriteFile(handle, bytes, static_cast<DWORD>(std::min<std::size_t>(size, k_most_per_call)),
                 &done, nullptr)) {
    return fail_last();
  }
  return static_cast<std::ptrdiff_t>(done);
}

std::ptrdiff_t read_at(int fd, void* buffer, std::size_t size, std::int64_t offset) {
  const HANDLE handle = handle_of(fd);
  if (handle == INVALID_HANDLE_VALUE) return -1;
  if (offset < 0) return fail(EINVAL);
  // A read at an offset moves a synchronous handle's position: it is put
  // back.
  LARGE_INTEGER zero{};
  LARGE_INTEGER position{};
  if (!SetFilePointerEx(handle, zero, &position, FILE_CURRENT)) return fail_last();
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset) & 0xFFFFFFFF);
  at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
  DWORD got = 0;
  const BOOL read = ReadFile(
      handle, buffer, static_cast<DWORD>(std::min<std::size_t>(size, k_most_per_call)), &got, &at);
  const DWORD error = read ? NO_ERROR : GetLastError();
  SetFilePointerEx(handle, position, nullptr, FILE_BEGIN);
  if (!read) return error == ERROR_HANDLE_EOF ? 0 : fail(errno_of(error));
  return static_cast<std::ptrdiff_t>(got);
}

std::int64_t seek(int fd, std::int64_t offset, int whence) {
  const HANDLE handle = handle_of(fd);
  if (handle == INVALID_HANDLE_VALUE) return -1;
  const DWORD type = GetFileType(handle);
  if (type == FILE_TYPE_CHAR) {
    // The null device stays at 0, as /dev/null does; a console has no
    // position.
    DWORD console_mode = 0;
    if (GetConsoleMode(handle, &console_mode)) return fail(ESPIPE);
    return 0;
  }
  if (type != FILE_TYPE_DISK) return fail(ESPIPE);
  const DWORD method = whence == SEEK_SET   ? FILE_BEGIN
                       : whence == SEEK_CUR ? FILE_CURRENT
                                            : FILE_END;
  LARGE_INTEGER distance{};
  distance.QuadPart = offset;
  LARGE_INTEGER position{};
  if (!SetFilePointerEx(handle, distance, &position, method)) return fail_last();
  return position.QuadPart;
}

int duplicate(int fd) {
  const HANDLE handle = handle_of(fd);
  if (handle == INVALID_HANDLE_VALUE) return -1;
  // The C library's own copy, which asks nothing of the file (a new
  // adoption would ask its type, which on Wine moves its access time); it
  // is made inheritable, and is made private again.
  const int copy = ::_dup(fd);
  if (copy < 0) return fail(errno == EMFILE ? EMFILE : EBADF);
  const HANDLE copied = handle_of(copy);
  if (copied != INVALID_HANDLE_VALUE) SetHandleInformation(copied, HANDLE_FLAG_INHERIT, 0);
  return copy;
}

int fstat(int fd, FileStat* info) {
  const HANDLE handle = handle_of(fd);
  if (handle == INVALID_HANDLE_VALUE) return -1;
  if (stat_handle(handle, info, true) != 0) return -1;
  LARGE_INTEGER access{};
  if (kept_access(fd, access)) info->st_atim = time_of(access);
  return 0;
}

HandleKind kind_of(int fd) {
  const intptr_t raw = _get_osfhandle(fd);
  if (raw == -1 || raw == -2 || raw == 0) return HandleKind::none;
  const HANDLE handle = reinterpret_cast<HANDLE>(raw);
  switch (GetFileType(handle)) {
    case FILE_TYPE_DISK:
      return HandleKind::disk_file;
    case FILE_TYPE_PIPE:
      return HandleKind::pipe;
    case FILE_TYPE_CHAR: {
      DWORD console_mode = 0;
      return GetConsoleMode(handle, &console_mode) ? HandleKind::terminal : HandleKind::device;
    }
    default:
      return GetLastError() == NO_ERROR ? HandleKind::other : HandleKind::none;
  }
}

int open_at(int dir, const char* name, int flags, FileMode mode) {
  if ((flags & O_PATH) != 0 || (flags & O_DIRECTORY) != 0) return open_folder(dir, name);
  // Opening a device could act on it or wait for it; only the streams'
  // plain opens may reach the null device.
  bool null_device = false;
  if (is_device_name(name, &null_device)) {
    if (!null_device || (flags & (O_NOFOLLOW | O_NONBLOCK)) != 0) return fail(ENXIO);
    const HANDLE handle =
        CreateFileW(L"NUL", wants_write(flags) ? GENERIC_WRITE : GENERIC_READ,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return fail_last();
    return adopt(handle, !wants_write(flags));
  }
  std::wstring path;
  if (!path_at(dir, name, path)) return -1;
  const int access_mode = flags & (O_RDONLY | O_WRONLY | O_RDWR);
  const DWORD access = access_mode == O_RDWR     ? GENERIC_READ | GENERIC_WRITE
                       : access_mode == O_WRONLY ? GENERIC_WRITE
                                                 : GENERIC_READ;
  DWORD disposition = OPEN_EXISTING;
  if ((flags & O_CREAT) != 0) {
    disposition = (flags & O_EXCL) != 0    ? CREATE_NEW
                  : (flags & O_TRUNC) != 0 ? CREATE_ALWAYS
                                           : OPEN_ALWAYS;
  } else if ((flags & O_TRUNC) != 0) {
    disposition = TRUNCATE_EXISTING;
  }
  // A writer keeps other writers out; so does every open of the rewrite's
  // cycle (which asks for no blocking and no link), so that a file another
  // process writes to is found held at once, and a read that asks to.
  // Plain reads share it all.
  const bool exclusive =
      wants_write(flags) || (flags & (O_NONBLOCK | O_NOFOLLOW | k_open_refusing_writers)) != 0;
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_DELETE | (exclusive ? 0 : FILE_SHARE_WRITE);
  DWORD attributes = FILE_ATTRIBUTE_NORMAL;
  if ((flags & O_CREAT) != 0 && (mode & 0222) == 0) attributes = FILE_ATTRIBUTE_READONLY;
  if ((flags & O_NOFOLLOW) != 0) attributes |= FILE_FLAG_OPEN_REPARSE_POINT;
  // A read-only file takes no writes, as on Windows itself: Wine, run by
  // root, would open (and truncate) it all the same.
  if (wants_write(flags)) {
    const DWORD existing = GetFileAttributesW(path.c_str());
    if (existing != INVALID_FILE_ATTRIBUTES && (existing & FILE_ATTRIBUTE_READONLY) != 0 &&
        (existing & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      return fail((flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL) ? EEXIST : EACCES);
    }
  }
  HANDLE handle =
      CreateFileW(path.c_str(), access, share, nullptr, disposition, attributes, nullptr);
  // A folder opens for reading as on POSIX, where its read then fails
  // (EISDIR); only a folder is opened so.
  if (handle == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED &&
      access == GENERIC_READ && disposition == OPEN_EXISTING) {
    handle = CreateFileW(path.c_str(), access, share, nullptr, disposition,
                         attributes | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    BY_HANDLE_FILE_INFORMATION folder{};
    if (handle != INVALID_HANDLE_VALUE &&
        (!GetFileInformationByHandle(handle, &folder) ||
         (folder.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)) {
      CloseHandle(handle);
      return fail(EACCES);
    }
  }
  if (handle == INVALID_HANDLE_VALUE) return fail_last();
  // Only files are opened here: anything else a name can lead to (a pipe,
  // a device under another name) has no file information, and is refused.
  BY_HANDLE_FILE_INFORMATION about{};
  if (!GetFileInformationByHandle(handle, &about)) {
    CloseHandle(handle);
    return fail(ENXIO);
  }
  if ((flags & O_NOFOLLOW) != 0 && is_link(handle, about.dwFileAttributes)) {
    CloseHandle(handle);
    return fail(ELOOP);
  }
  // Wine's GetFileType, which the C library's adoption of the handle asks,
  // counts as a read on its host, as every read does, and may move the
  // access time. Putting it back would move the change time of a file that
  // is then left as it is; the handle reports the access time the file had
  // when it was opened instead.
  FILE_BASIC_INFO before{};
  const bool has_before =
      GetFileInformationByHandleEx(handle, FileBasicInfo, &before, sizeof before) != 0;
  const int fd = adopt(handle, !wants_write(flags));
  if (fd < 0) return fd;
  remember(fd, Kept::opened, full_path(path), has_before ? &before.LastAccessTime : nullptr);
  return fd;
}

int access_at(int dir, const char* name, int mode) {
  // A device is there, and anyone may use it; what it is, lstat_at() says.
  if (is_device_name(name)) return 0;
  std::wstring path;
  if (!path_at(dir, name, path)) return -1;
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    // A file whose deletion is pending is there, and no use to anyone.
    const DWORD error = GetLastError();
    return fail(errno_of(error));
  }
  if ((mode & W_OK) != 0 && (attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
      (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return fail(EACCES);
  }
  return 0;
}

int lstat_at(int dir, const char* name, FileStat* info) {
  return stat_path(dir, name, info, false);
}
int stat_name(const char* name, FileStat* info) {
  return stat_path(k_current_folder, name, info, true);
}

int remove_at(int dir, const char* name) {
  std::wstring path;
  if (!path_at(dir, name, path)) return -1;
  // This process's own new file goes when its handle closes, as it is
  // marked to; no other open can reach it meanwhile.
  Kept kind{};
  if (const int own = own_new_file(full_path(path), &kind); own >= 0 && kind == Kept::new_file) {
    return 0;
  }
  if (DeleteFileW(path.c_str())) return 0;
  return fail_last();
}

int rename_at(int dir, const char* from, const char* to) {
  std::wstring from_path;
  std::wstring to_path;
  if (!path_at(dir, from, from_path) || !path_at(dir, to, to_path)) return -1;
  const std::wstring from_full = full_path(from_path);
  const std::wstring to_full = full_path(to_path);
  Kept kind{};
  const int own = own_new_file(from_full, &kind);
  if (own >= 0 && kind == Kept::kept_file) {
    // A rewritten file takes the place of the file it was made from through
    // its own handle, which keeps every other process from writing, moving
    // or removing it until it is there: TO holds the old file or the new one
    // at every moment, and where the rename fails the new file stays at
    // FROM. This process's handles on TO go first: an open file is not
    // renamed over.
    const HANDLE handle = handle_of(own);
    if (handle == INVALID_HANDLE_VALUE) return -1;
    take_attributes(handle, to_full);
    let_go_of(to_full);
    // A look-up's handle on TO (another thread's, a scanner's) refuses the
    // rename while it lasts, which is a moment: tried again for up to a
    // tenth of a second before it counts as refused.
    int renamed = rename_handle(handle, to_full);
    for (int tries = 0; renamed != 0 && errno == EACCES && tries < k_rename_tries; ++tries) {
      Sleep(2);
      renamed = rename_handle(handle, to_full);
    }
    if (renamed != 0) return -1;
    remember(own, Kept::kept_file, to_full);
    return 0;
  }
  if (move_replacing(from_full, to_full) == 0) return 0;
  // A file open here cannot be renamed over: this process's own handles on
  // either name go, and the move is tried once more.
  if (errno != EACCES && errno != EWOULDBLOCK) return -1;
  const bool held_to = let_go_of(to_full);
  const bool held_from = let_go_of(from_full);
  if (!held_to && !held_from) return fail(EACCES);
  return move_replacing(from_full, to_full);
}

int create_new_file(int dir, const char* name) {
  if (is_device_name(name)) return fail(ENXIO);
  std::wstring path;
  if (!path_at(dir, name, path)) return -1;
  // Shared for reading alone: no other process writes, renames or deletes
  // it; rename_at() lets go of this handle before the file takes its place.
  // WRITE_DAC: it takes the security of the file it replaces.
  const HANDLE handle =
      CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE | WRITE_DAC, FILE_SHARE_READ,
                  nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return fail_last();
  // Marked to vanish when its last handle closes, however the process
  // ends, until keep_new_file().
  set_disposition(handle, true);
  const int fd = adopt(handle, false);
  if (fd >= 0) remember(fd, Kept::new_file, full_path(path));
  return fd;
}

int keep_new_file(int fd) {
  const HANDLE handle = handle_of(fd);
  if (handle == INVALID_HANDLE_VALUE) return -1;
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = FALSE;
  if (!SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition)) {
    return fail_last();
  }
  set_kind(fd, Kept::kept_file);
  return 0;
}

// The share modes keep every other writer out.
int lock_exclusive(int) { return 0; }

std::ptrdiff_t copy_range(int, std::int64_t*, int, std::size_t) { return fail(ENOSYS); }

void start_write_back(int, std::int64_t, std::int64_t) {}

int set_times(int fd, const timespec times[2]) {
  const HANDLE handle = handle_of(fd);
  if (handle == INVALID_HANDLE_VALUE) return -1;
  FILETIME access{};
  FILETIME modification{};
  if (times == nullptr) {
    GetSystemTimeAsFileTime(&modification);
    access = modification;
  } else {
    access = file_time_of(times[0]);
    modification = file_time_of(times[1]);
  }
  // The creation time follows the modification time.
  if (!SetFileTime(handle, &modification, &access, &modification)) return fail_last();
  LARGE_INTEGER given{};
  given.LowPart = access.dwLowDateTime;
  given.HighPart = static_cast<LONG>(access.dwHighDateTime);
  set_access(fd, given);
  return 0;
}

// No owner or permission bits to give: the file this process makes is its
// own, and the read-only attribute never reaches a file being rewritten.
int set_owner(int, UserId, GroupId) { return 0; }
int set_mode(int, FileMode) { return 0; }

bool append_only_or_immutable(int) { return false; }

}  // namespace common::sys
