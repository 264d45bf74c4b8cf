// The platform seam: every system call the programs make, in one small
// interface with one implementation per platform (platform/posix/ and
// platform/win32/), chosen at build time. The calls keep the POSIX shape the
// rest of the code was written against: a plain handle is an int, a name is
// UTF-8 text looked up in the folder open on a handle (k_current_folder: the
// current one), and a call that fails gives -1 (or an invalid handle) with
// errno set. Only this header and the files below it know which platform
// they are on.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <string_view>

#ifdef _WIN32
#include <io.h>
#include <cerrno>
// The C library names its own stat calls after the file offset size; the
// seam's calls of those names are its own.
#undef fstat
#undef stat
#else
#include <unistd.h>
#endif

namespace common::sys {

#ifdef _WIN32
using UserId = std::uint32_t;
using GroupId = std::uint32_t;
using FileMode = std::uint32_t;

// What a lookup or an open handle tells of a file. On Windows the device
// is the volume's serial number and the inode its file index; a link count
// and the times come from the handle's own information. No owner or group
// ids: both are 0.
struct FileStat {
  std::uint64_t st_dev = 0;
  std::uint64_t st_ino = 0;
  FileMode st_mode = 0;  // the kind and permission bits, as POSIX spells them
  std::uint64_t st_nlink = 0;
  UserId st_uid = 0;
  GroupId st_gid = 0;
  std::int64_t st_size = 0;
  timespec st_atim{};
  timespec st_mtim{};
  timespec st_ctim{};            // the last change of the file's data or attributes
  timespec birth{};              // the creation time
  std::uint32_t attributes = 0;  // the platform's attribute bits (read-only, hidden, ...)
};
using DeviceId = std::uint64_t;
using InodeId = std::uint64_t;

// What the calls below are on Windows (platform/win32/):
// - A handle is a C library descriptor over a Windows handle, never
//   inherited; a folder handle (O_PATH | O_DIRECTORY) holds the folder
//   against renaming and remembers its path, which names are joined to.
// - An open for writing, and every open that asks for O_NONBLOCK,
//   O_NOFOLLOW or k_open_refusing_writers, shares the file for reading and
//   deleting only: another
//   writer is refused, and a file another process writes to fails at once
//   with EWOULDBLOCK. So lock_exclusive() has nothing left to do.
// - fstat() of a file open_at() opened gives the access time the file had
//   when it was opened, or the one set_times() gave it since: the reads of
//   the handle may move it (every read does on Wine's host), and nothing
//   writes it back.
// - A device name (CON, NUL, COM1, ...) is a character device to a lookup
//   and is never opened, but the null device by a plain open.
// - create_new_file() makes a file that the system deletes when its last
//   handle closes, however the process ends, until keep_new_file().
// - A file that is open cannot be replaced or renamed over: rename_at()
//   lets go of this process's own handles on TO (and on FROM) first. Their
//   descriptors stay open, on the null device, until closed. A file made
//   by create_new_file() takes TO's place in one rename through its own
//   handle, with TO's attribute bits: TO names the old file or the new one
//   at every moment, and no other process can reach the new file before.
//
// The flags and modes POSIX names that the platform's headers lack. Their
// meaning on Windows is the seam's own.
inline constexpr int k_current_folder = -100;
// Room for the longest path a name may give, with its NUL: MAX_PATH UTF-16
// units, each of at most three UTF-8 bytes.
inline constexpr std::size_t k_path_buffer = 260 * 3;
#ifndef S_IFLNK
#define S_IFLNK 0120000
#endif
#ifndef S_IFSOCK
#define S_IFSOCK 0140000
#endif
#ifndef S_IFBLK
#define S_IFBLK 0060000
#endif
#ifndef S_ISLNK
#define S_ISLNK(m) (((m)&S_IFMT) == S_IFLNK)
#endif
#ifndef S_IRUSR
#define S_IRUSR 0400
#define S_IWUSR 0200
#endif
#ifndef O_NOFOLLOW
#define O_NOFOLLOW 0x01000000
#endif
#ifndef O_NONBLOCK
#define O_NONBLOCK 0x02000000
#endif
#ifndef O_NOCTTY
#define O_NOCTTY 0x04000000
#endif
#ifndef O_CLOEXEC
#define O_CLOEXEC 0x08000000
#endif
#ifndef O_DIRECTORY
#define O_DIRECTORY 0x10000000
#endif
#ifndef O_PATH
#define O_PATH 0x20000000
#endif
#ifndef O_NOATIME
#define O_NOATIME 0x40000000
#endif
// An open for reading that refuses writers as an open for writing does:
// one fails while another process has the file open for writing, and none
// can open it so while the handle is open.
inline constexpr int k_open_refusing_writers = 0x00800000;
// Numbers the C library leaves free (its ENETDOWN is Linux's ESTALE).
#ifndef ESTALE
#define ESTALE 150
#endif
#ifndef EDQUOT
#define EDQUOT 151
#endif
#ifndef EWOULDBLOCK
#define EWOULDBLOCK EAGAIN
#endif
#ifndef R_OK
#define F_OK 0
#define R_OK 4
#define W_OK 2
#endif
#ifndef STDIN_FILENO
#define STDIN_FILENO 0
#define STDOUT_FILENO 1
#define STDERR_FILENO 2
#endif
#else
using UserId = uid_t;
using GroupId = gid_t;
using FileMode = mode_t;
using FileStat = struct stat;
using DeviceId = dev_t;
using InodeId = ino_t;
inline constexpr int k_current_folder = AT_FDCWD;
// Writers are not kept out by an open on POSIX: the flag asks for nothing.
inline constexpr int k_open_refusing_writers = 0;
// Room for the longest path a name may give, with its NUL.
inline constexpr std::size_t k_path_buffer = PATH_MAX;
#endif

// Kinds of handle, as the standard streams need to tell them apart.
enum class HandleKind : std::uint8_t {
  none,          // closed, or not to be asked
  disk_file,     // a regular file
  pipe,          // a pipe or a socket
  terminal,      // a terminal or console
  device,        // another character device (/dev/null, NUL)
  block_device,  // a disk as a whole, which can be read ahead of the reader
  other,
};

// --- Handles and their bytes ---
int close(int fd);
std::ptrdiff_t read(int fd, void* buffer, std::size_t size);
std::ptrdiff_t write(int fd, const void* bytes, std::size_t size);
// As pread(): SIZE bytes from OFFSET, the handle's position unmoved.
std::ptrdiff_t read_at(int fd, void* buffer, std::size_t size, std::int64_t offset);
// As lseek(): the new offset, or -1.
std::int64_t seek(int fd, std::int64_t offset, int whence);
int duplicate(int fd);  // as dup()
int fstat(int fd, FileStat* info);
HandleKind kind_of(int fd);

// --- Names, in the folder open on DIR ---
// As openat(); O_PATH | O_DIRECTORY opens a folder to look names up in.
int open_at(int dir, const char* name, int flags, FileMode mode = 0);
int access_at(int dir, const char* name, int mode);        // as faccessat()
int lstat_at(int dir, const char* name, FileStat* info);   // never follows a link
int stat_name(const char* name, FileStat* info);           // as stat(): follows links
int remove_at(int dir, const char* name);                  // as unlinkat() of a file
int rename_at(int dir, const char* from, const char* to);  // both in DIR, TO replaced
// How long TEXT is as the system counts a name's length: its bytes on
// POSIX; on Windows its UTF-16 units, as MAX_PATH counts them.
std::size_t name_length(std::string_view text);

// --- What the guarded rewrite needs ---
// A new file NAME in DIR, readable and writable by its owner alone, never
// through a link planted there, and locked against other runs before any
// of them can see it: its handle, or -1 with errno set (EEXIST: a file of
// that name is in the way). Where the platform can, the file is marked to
// vanish if the process ends before keep_new_file().
int create_new_file(int dir, const char* name);
// Clears what create_new_file() marked, just before the file takes its
// place: 0 or -1.
int keep_new_file(int fd);
// As flock(fd, LOCK_EX | LOCK_NB): 0, or -1 with errno EWOULDBLOCK when
// another handle holds a lock, anything else where locks are not kept.
int lock_exclusive(int fd);
// As copy_file_range() from FROM at *FROM_AT (advanced) to TO's offset;
// -1 with ENOSYS where the platform has no such copy.
std::ptrdiff_t copy_range(int from, std::int64_t* from_at, int to, std::size_t size);
// Starts writing back BYTES bytes from OFFSET; a hint only.
void start_write_back(int fd, std::int64_t offset, std::int64_t bytes);
int set_times(int fd, const timespec times[2]);  // none: the current time
int set_owner(int fd, UserId owner, GroupId group);
int set_mode(int fd, FileMode mode);
// True when the file open on FD takes no write but an append, or none.
bool append_only_or_immutable(int fd);
// The extended attributes (and ACLs, which are kept as such): the names of
// FD's, each ending in NUL, into NAMES of SIZE bytes (size 0: how many
// bytes they need); a value likewise; and setting and removing one. Where
// the platform keeps none, the list is empty.
std::ptrdiff_t list_xattrs(int fd, char* names, std::size_t size);
std::ptrdiff_t get_xattr(int fd, const char* name, void* value, std::size_t size);
int set_xattr(int fd, const char* name, const void* value, std::size_t size);
int remove_xattr(int fd, const char* name);

// --- The process ---
// The program's arguments as UTF-8 texts: ARGV itself where the platform
// passes them so; on Windows, the command line the process was given in
// UTF-16, converted once (the texts live as long as the process).
void program_arguments(int& argc, char**& argv);
// The processors this process may run on, at least 1.
std::size_t usable_processors();
// The program's start: a closed standard handle gets the null device, so
// that no later open lands on it, a write past the file-size limit fails
// instead of ending the process, and the standard handles move bytes
// untranslated. True when standard input was closed.
bool settle_standard_handles();
// Calls ON_INTERRUPT with the interruption's number on every interruption
// from outside whose default would end the process (signals on POSIX,
// console events on Windows); one the caller's parent left ignored stays
// ignored. ON_INTERRUPT runs where a signal handler runs: it may only use
// what such a handler may.
void on_interruption(void (*on_interrupt)(int));
// Ends the process as INTERRUPTION's default would have: at once, or, when
// called from ON_INTERRUPT, once that returns.
void end_by(int interruption);
// Waits for the process's end, which another thread brings about.
[[noreturn]] void wait_for_end();

// --- Threads ---
using ThreadHandle = std::uintptr_t;
// Starts MAIN(ARG) on a thread of its own that takes no interruption but
// those it raises itself (a broken pipe, the file-size limit, its faults),
// so that every interruption reaches the program's own threads: true, with
// THREAD set, or false.
bool start_quiet_thread(void* (*main)(void*), void* arg, ThreadHandle& thread);
void join_thread(ThreadHandle thread);

// --- Waiting on a word, for the writer thread ---
// Sleeps while WORD holds VALUE (it may wake early); wakes one sleeper.
void wait_on(const std::uint32_t* word, std::uint32_t value);
void wake_one(const std::uint32_t* word);

}  // namespace common::sys
