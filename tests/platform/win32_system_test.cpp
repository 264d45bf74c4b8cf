// The platform seam on Windows (common/platform/win32/): what the programs
// rely on that the Windows calls do differently from POSIX ones. Built for
// Windows alone; each test works in a folder of its own.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "common/platform/system.hpp"

namespace sys = common::sys;

namespace {

// Each test gets a fresh folder, held open as dir_, and the names given to the sys calls mostly
// resolve against that handle. path() builds the same names for direct Windows calls, so a test
// can set up or check a file without going through the layer under test.
class Win32Seam : public ::testing::Test {
 protected:
  void SetUp() override {
    // The counter separates tests within one process and the process id separates test programs
    // running side by side. CreateDirectoryA fails on a folder that exists, so a test never starts
    // among another's files.
    static std::atomic<int> counter{0};
    char temp[MAX_PATH];
    ASSERT_GT(GetTempPathA(MAX_PATH, temp), 0u);
    folder_ = std::string(temp) + "eoltools-seam-" + std::to_string(GetCurrentProcessId()) + "-" +
              std::to_string(counter++);
    ASSERT_TRUE(CreateDirectoryA(folder_.c_str(), nullptr));
    dir_ = sys::open_at(sys::k_current_folder, folder_.c_str(), O_PATH | O_DIRECTORY);
    ASSERT_GE(dir_, 0);
  }
  void TearDown() override {
    // The folder's own handle has to go first: while it is open the folder cannot disappear, and
    // RemoveDirectoryA below would not clear it away.
    sys::close(dir_);
    WIN32_FIND_DATAA found;
    const HANDLE search = FindFirstFileA((folder_ + "\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        const std::string name = path(found.cFileName);
        // DeleteFileA refuses a read-only file, and one test leaves such a file behind. Without
        // this reset the folder would stay non-empty and could not be removed. Subfolders are not
        // handled, so tests must put only plain files here.
        SetFileAttributesA(name.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileA(name.c_str());
      } while (FindNextFileA(search, &found));
      FindClose(search);
    }
    RemoveDirectoryA(folder_.c_str());
  }

  std::string path(const char* name) const { return folder_ + "\\" + name; }

  // An ASSERT inside this helper leaves only the helper: the test is marked failed, but its body
  // goes on after the call.
  void put(const char* name, const std::string& bytes) {
    const int fd = sys::open_at(dir_, name, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(sys::write(fd, bytes.data(), bytes.size()),
              static_cast<std::ptrdiff_t>(bytes.size()));
    sys::close(fd);
  }
  std::string get(const char* name) {
    const int fd = sys::open_at(dir_, name, O_RDONLY);
    if (fd < 0) return "<none>";
    char bytes[256];
    const std::ptrdiff_t n = sys::read(fd, bytes, sizeof bytes);
    sys::close(fd);
    return std::string(bytes, n > 0 ? static_cast<std::size_t>(n) : 0);
  }

  // The flags of every open of the rewrite's cycle.
  static constexpr int k_cycle = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

  std::string folder_;
  int dir_ = -1;
};

TEST_F(Win32Seam, HandlesReadAtAnOffsetWithoutMovingAndDuplicateTheFile) {
  put("a.txt", "hello world");
  const int fd = sys::open_at(dir_, "a.txt", O_RDWR | k_cycle);
  ASSERT_GE(fd, 0);
  char bytes[8] = {};
  // Five bytes from offset 6 of "hello world" are "world".
  EXPECT_EQ(sys::read_at(fd, bytes, 5, 6), 5);
  EXPECT_EQ(std::string(bytes, 5), "world");
  // ReadFile with an explicit offset moves the position of an ordinary Windows handle, where pread
  // leaves it alone. The position must therefore still be 0 here, and the plain read that follows
  // must start at "hello" and end at 5.
  EXPECT_EQ(sys::seek(fd, 0, SEEK_CUR), 0);
  EXPECT_EQ(sys::read(fd, bytes, 5), 5);
  EXPECT_EQ(sys::seek(fd, 0, SEEK_CUR), 5);
  sys::FileStat info{};
  ASSERT_EQ(sys::fstat(fd, &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  // Windows keeps no permission bits for owner, group and others. A writable file shows as 0666,
  // and one with the read-only attribute as 0444, as a later test checks.
  EXPECT_EQ(info.st_mode & 0777, 0666u);
  EXPECT_EQ(info.st_size, 11);
  EXPECT_EQ(info.st_nlink, 1u);
  const int copy = sys::duplicate(fd);
  ASSERT_GE(copy, 0);
  sys::FileStat copied{};
  ASSERT_EQ(sys::fstat(copy, &copied), 0);
  EXPECT_EQ(copied.st_ino, info.st_ino);
  EXPECT_EQ(copied.st_dev, info.st_dev);
  sys::FileStat by_name{};
  ASSERT_EQ(sys::lstat_at(dir_, "a.txt", &by_name), 0);
  EXPECT_EQ(by_name.st_ino, info.st_ino);
  sys::close(copy);
  sys::close(fd);
}

TEST_F(Win32Seam, TheCycleFindsAFileAnotherWriterHoldsAtOnce) {
  put("a.txt", "x");
  const int held = sys::open_at(dir_, "a.txt", O_RDWR | k_cycle);
  ASSERT_GE(held, 0);
  // Cleared first, so that a value left by an earlier call cannot satisfy the check below.
  errno = 0;
  EXPECT_LT(sys::open_at(dir_, "a.txt", O_RDWR | k_cycle), 0);
  EXPECT_EQ(errno, EWOULDBLOCK);
  // A plain reader shares the file with a writer.
  const int reader = sys::open_at(dir_, "a.txt", O_RDONLY);
  EXPECT_GE(reader, 0);
  sys::close(reader);
  sys::close(held);
  // Another program's writer, sharing everything itself.
  const HANDLE writer = CreateFileA(path("a.txt").c_str(), GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
  // CreateFileA reports failure as INVALID_HANDLE_VALUE, not null. As this writer shares reading,
  // writing and deleting, the refusal below must come from what the cycle's own open demands.
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  errno = 0;
  EXPECT_LT(sys::open_at(dir_, "a.txt", O_RDWR | k_cycle), 0);
  EXPECT_EQ(errno, EWOULDBLOCK);
  CloseHandle(writer);
}

TEST_F(Win32Seam, DeviceNamesAreDevicesAndAreNotOpened) {
  for (const char* name :
       {"NUL", "con", "prn", "AUX", "nul.txt", "sub/NUL", "C:\\x\\COM1", "lpt9.tar.gz", "aux ",
        "CONOUT$", "\\\\.\\pipe\\x", "\\\\?\\GLOBALROOT\\Device\\Null"}) {
    SCOPED_TRACE(name);
    sys::FileStat info{};
    // The lookup succeeds although the test creates neither "sub" nor "C:\x". The list covers
    // either letter case, an extension, a folder in front, a trailing space and the device
    // prefixes.
    ASSERT_EQ(sys::lstat_at(sys::k_current_folder, name, &info), 0);
    EXPECT_EQ(info.st_mode & S_IFMT, static_cast<sys::FileMode>(S_IFCHR));
    errno = 0;
    EXPECT_LT(sys::open_at(sys::k_current_folder, name, O_RDWR | k_cycle), 0);
    EXPECT_EQ(errno, ENXIO);
  }
  // Near misses that must stay ordinary names: a digit 0 after COM, or one more letter or digit
  // around a device name. Creating each with put() and finding a regular file shows that the match
  // is not a mere prefix or substring test.
  for (const char* name : {"COM0", "CONX", "nul2", "xnul"}) {
    SCOPED_TRACE(name);
    put(name, "f");
    sys::FileStat info{};
    ASSERT_EQ(sys::lstat_at(dir_, name, &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
  }
  // The streams' own open of the null device works.
  const int null_device = sys::open_at(sys::k_current_folder, "NUL", O_WRONLY | O_CREAT | O_TRUNC);
  // This open succeeds where the loop's opens of the same device failed: it is write-only and
  // carries none of the k_cycle flags.
  ASSERT_GE(null_device, 0);
  EXPECT_EQ(sys::write(null_device, "x", 1), 1);
  EXPECT_EQ(sys::kind_of(null_device), sys::HandleKind::device);
  EXPECT_EQ(sys::seek(null_device, 0, SEEK_CUR), 0);
  sys::close(null_device);
}

TEST_F(Win32Seam, NamesAreUtf8AndEitherSlashSeparates) {
  put("\xc3\xa9t\xc3\xa9.txt", "x");
  // The wide call checks the stored name independently of the ANSI code page: the bytes c3 a9 must
  // have become the single unit U+00E9. Widening folder_ byte by byte relies on its path being
  // ASCII.
  EXPECT_NE(GetFileAttributesW(
                (std::wstring(folder_.begin(), folder_.end()) + L"\\\u00e9t\u00e9.txt").c_str()),
            INVALID_FILE_ATTRIBUTES);
  errno = 0;
  // The byte ff occurs nowhere in valid UTF-8, so the name must be refused as malformed and not
  // reported as a missing file.
  EXPECT_LT(sys::open_at(dir_, "\xff.txt", O_RDONLY), 0);
  EXPECT_EQ(errno, EILSEQ);
  sys::FileStat in_folder{};
  ASSERT_EQ(sys::lstat_at(dir_, "\xc3\xa9t\xc3\xa9.txt", &in_folder), 0);
  std::string slashed = folder_ + "/\xc3\xa9t\xc3\xa9.txt";
  sys::FileStat absolute{};
  // An absolute name is itself, whatever the folder handle.
  ASSERT_EQ(sys::lstat_at(dir_, slashed.c_str(), &absolute), 0);
  EXPECT_EQ(absolute.st_ino, in_folder.st_ino);
  ASSERT_EQ(sys::stat_name(slashed.c_str(), &absolute), 0);
  EXPECT_EQ(absolute.st_ino, in_folder.st_ino);
  // The held folder cannot move from under its remembered path.
  EXPECT_FALSE(MoveFileExA(folder_.c_str(), (folder_ + "-moved").c_str(), 0));
}

TEST_F(Win32Seam, AReadOnlyFileFailsTheWriteTestAndCannotBeRemoved) {
  put("ro.txt", "r");
  ASSERT_TRUE(SetFileAttributesA(path("ro.txt").c_str(), FILE_ATTRIBUTE_READONLY));
  errno = 0;
  EXPECT_NE(sys::access_at(dir_, "ro.txt", R_OK | W_OK), 0);
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(sys::access_at(dir_, "ro.txt", R_OK), 0);
  sys::FileStat info{};
  ASSERT_EQ(sys::lstat_at(dir_, "ro.txt", &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0444u);
  errno = 0;
  // On POSIX, removal depends on the folder's permissions and not on the file's. Here the file's
  // read-only attribute alone prevents it.
  EXPECT_NE(sys::remove_at(dir_, "ro.txt"), 0);
  EXPECT_EQ(errno, EACCES);
  errno = 0;
  EXPECT_NE(sys::access_at(dir_, "missing", F_OK), 0);
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(Win32Seam, ANewFileVanishesUnlessKept) {
  const int fd = sys::create_new_file(dir_, "b.tx+");
  ASSERT_GE(fd, 0);
  errno = 0;
  EXPECT_LT(sys::create_new_file(dir_, "b.tx+"), 0);
  EXPECT_EQ(errno, EEXIST);
  sys::FileStat by_fd{};
  sys::FileStat by_name{};
  ASSERT_EQ(sys::fstat(fd, &by_fd), 0);
  ASSERT_EQ(sys::lstat_at(dir_, "b.tx+", &by_name), 0);
  EXPECT_EQ(by_name.st_ino, by_fd.st_ino);
  // The removal must succeed while fd is still open; the name is looked up again only after the
  // close.
  EXPECT_EQ(sys::remove_at(dir_, "b.tx+"), 0);
  sys::close(fd);
  EXPECT_EQ(GetFileAttributesA(path("b.tx+").c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(Win32Seam, TheResultReplacesTheHeldInputWithItsAttributes) {
  put("a.txt", "old\n");
  ASSERT_TRUE(
      SetFileAttributesA(path("a.txt").c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
  const int input = sys::open_at(dir_, "a.txt", O_RDWR | k_cycle);
  ASSERT_GE(input, 0);
  const int temp = sys::create_new_file(dir_, "a.tx+");
  ASSERT_GE(temp, 0);
  ASSERT_EQ(sys::write(temp, "new\r\n", 5), 5);
  // Access time first, then modification time. Windows stores file times in units of 100 ns, so
  // 100 and 500 come back exactly, while 150 could not.
  const timespec times[2] = {{1000000000, 100}, {1200000000, 500}};
  // Set after the write, since writing would move the modification time again.
  ASSERT_EQ(sys::set_times(temp, times), 0);
  sys::FileStat info{};
  ASSERT_EQ(sys::fstat(temp, &info), 0);
  EXPECT_EQ(info.st_atim.tv_sec, 1000000000);
  EXPECT_EQ(info.st_atim.tv_nsec, 100);
  EXPECT_EQ(info.st_mtim.tv_sec, 1200000000);
  EXPECT_EQ(info.st_mtim.tv_nsec, 500);
  EXPECT_EQ(info.birth.tv_sec, 1200000000);  // the creation time follows
  // The new file is kept, then renamed, then closed, while input still holds the old a.txt open.
  // The rename thus has to replace a file that this very process has in use.
  ASSERT_EQ(sys::keep_new_file(temp), 0);
  ASSERT_EQ(sys::rename_at(dir_, "a.tx+", "a.txt"), 0);
  EXPECT_EQ(sys::close(temp), 0);
  EXPECT_EQ(sys::close(input), 0);
  // The times before a read of the file, which moves the access time.
  ASSERT_EQ(sys::lstat_at(dir_, "a.txt", &info), 0);
  EXPECT_EQ(info.st_mtim.tv_sec, 1200000000);
  EXPECT_EQ(info.st_atim.tv_sec, 1000000000);
  EXPECT_EQ(GetFileAttributesA(path("a.tx+").c_str()), INVALID_FILE_ATTRIBUTES);
  // The test never hides the temporary file, so the attribute can only have come from the replaced
  // input.
  EXPECT_NE(GetFileAttributesA(path("a.txt").c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
  EXPECT_EQ(get("a.txt"), "new\r\n");
}

TEST_F(Win32Seam, AFileMovesOntoAnotherWhileBothAreOpenForReading) {
  put("one", "same");
  put("two", "same");
  const int one = sys::open_at(dir_, "one", O_RDONLY | O_CLOEXEC);
  const int two = sys::open_at(dir_, "two", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(one, 0);
  ASSERT_GE(two, 0);
  // Windows allows this only if the open handles share deletion. Both files hold the same text, so
  // the proof of the move is that "one" is gone.
  ASSERT_EQ(sys::rename_at(dir_, "one", "two"), 0);
  sys::close(one);
  sys::close(two);
  EXPECT_EQ(GetFileAttributesA(path("one").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(get("two"), "same");
}

TEST(Win32SeamText, NameLengthCountsUtf16Units) {
  // The names below take 0, 3, 2, 3 and 4 bytes but count as 0, 3, 1, 1 and 2 units: only a
  // character above U+FFFF needs two.
  EXPECT_EQ(sys::name_length(""), 0u);
  EXPECT_EQ(sys::name_length("abc"), 3u);
  EXPECT_EQ(sys::name_length("\xc3\xa9"), 1u);          // U+00E9
  EXPECT_EQ(sys::name_length("\xe2\x82\xac"), 1u);      // U+20AC
  EXPECT_EQ(sys::name_length("\xf0\x9f\x98\x80"), 2u);  // a surrogate pair
  EXPECT_EQ(sys::name_length(std::string(259, 'a')), 259u);
}

TEST(Win32SeamThreads, AWaitOnAWordEndsWhenTheWordChanges) {
  std::atomic<std::uint32_t> word{0};
  sys::ThreadHandle thread{};
  ASSERT_TRUE(sys::start_quiet_thread(
      [](void* arg) -> void* {
        auto* shared = static_cast<std::atomic<std::uint32_t>*>(arg);
        // The store must precede the wake, or a woken waiter could still see 0 and sleep again
        // with no further wake to come. If the store falls between the loop's load and its wait,
        // the expected value 0 passed to wait_on no longer matches.
        shared->store(1);
        sys::wake_one(reinterpret_cast<const std::uint32_t*>(shared));
        return nullptr;
      },
      &word, thread));
  while (word.load() == 0) sys::wait_on(reinterpret_cast<const std::uint32_t*>(&word), 0);
  // The thread uses word, which lives on this stack frame, so it must have ended before the test
  // returns.
  sys::join_thread(thread);
  EXPECT_EQ(word.load(), 1u);
  EXPECT_GE(sys::usable_processors(), 1u);
}

}  // namespace
