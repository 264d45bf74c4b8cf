// What the Windows files of the seam share: the error numbers, the text
// conversions, the names of handles and folders, and the table of what the
// seam knows of each handle it opened.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "common/platform/system.hpp"

namespace common::sys::win32 {

// The error number for a Windows error code.
int errno_of(DWORD error);
// Sets errno from GetLastError() and gives -1.
int fail_last();
int fail(int error);

// The HANDLE behind a CRT descriptor, or INVALID_HANDLE_VALUE (errno EBADF).
HANDLE handle_of(int fd);
// A CRT descriptor over HANDLE, which it then owns; -1 with errno set (and
// the handle closed) when no descriptor is free.
int adopt(HANDLE handle, bool read_only);

// UTF-8 to UTF-16: false, with errno EILSEQ, when TEXT is no valid UTF-8.
bool widen(std::string_view text, std::wstring& wide);
// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string narrow(std::wstring_view wide);

// The path NAME gives in the folder open on DIR, for the wide calls: the
// folder's path and NAME joined, or NAME alone when it is absolute (or DIR
// is the current folder); both slashes are separators. Long paths get the
// \\?\ form. False with errno set.
bool path_at(int dir, const char* name, std::wstring& path);
// Whether NAME names a device (CON, NUL, COM1, ..., anything under \\.\ or
// \\?\GLOBALROOT) rather than a file, and whether that device is NUL.
bool is_device_name(std::string_view name, bool* is_null = nullptr);
// The full path a path gives, as the comparisons of the table need it.
std::wstring full_path(const std::wstring& path);

// What the seam keeps of a handle it opened.
enum class Kept : unsigned char {
  folder,     // a folder to look names up in: its path
  new_file,   // a file create_new_file() made, marked to vanish on close
  kept_file,  // such a file after keep_new_file()
  opened,     // a file open_at() opened: its full path
};
// ACCESS, when given: the file's access time as its handle showed it before
// the C library adopted the handle, which fstat() reports.
void remember(int fd, Kept kind, std::wstring path, const LARGE_INTEGER* access = nullptr);
// The access time remember() or set_access() kept for FD: false when none.
bool kept_access(int fd, LARGE_INTEGER& access);
void set_access(int fd, LARGE_INTEGER access);
void forget(int fd);
// The folder path of DIR: false (errno EBADF) when DIR is no folder handle.
bool folder_path(int dir, std::wstring& path);
// The full path of the file open on FD, with its kind: false (errno EBADF)
// when FD is no file handle the seam opened.
bool file_path(int fd, std::wstring& path, Kept* kind);
// The handle of a file this process made with create_new_file() whose full
// path is FULL, with its kind: -1 when there is none.
int own_new_file(const std::wstring& full, Kept* kind);
void set_kind(int fd, Kept kind);
// Lets go of every handle this process has open on the file at FULL (but
// folders): each descriptor stays open, on the null device, until closed.
// True when there was one.
bool let_go_of(const std::wstring& full);

// Fills INFO from an open handle: 0, or -1 with errno set. NO_FOLLOW: the
// handle was opened on a reparse point itself, which is then a link.
int stat_handle(HANDLE handle, FileStat* info, bool no_follow);

// Console output of the standard handles (console.cpp): true when FD is 1
// or 2 and a console, with the bytes written as UTF-16 (N set).
bool write_console(int fd, const void* bytes, std::size_t size, std::ptrdiff_t& n);
void console_handles_changed();

}  // namespace common::sys::win32
