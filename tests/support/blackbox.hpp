// Helpers for black-box tests: run a built program with real standard
// streams and real files, and look at what it left behind.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace blackbox {

enum class Input {
  null,      // /dev/null
  file,      // a regular file holding `stdin_data`, read from offset `stdin_offset`
  pipe,      // a pipe fed with `stdin_data`
  terminal,  // the slave side of a pseudo-terminal (nothing typed)
  closed,    // no standard input at all
  handle,    // the caller's open handle `stdin_handle`
};

enum class Output {
  pipe,      // captured through a pipe
  terminal,  // captured through a pseudo-terminal (standard output only)
  file,      // captured through a regular file
  handle,    // the caller's open handle `stdout_handle`, not captured
};

struct Run {
  std::vector<std::string> args;  // after the program name
  Input input = Input::null;
  std::string stdin_data;
  off_t stdin_offset = 0;
  int stdin_handle = -1;
  Output out = Output::pipe;
  int stdout_handle = -1;
  std::string stdout_path;                // with Output::file: this file instead of a temporary one
  bool err_to_out = false;                // standard error shares standard output's handle, as 2>&1
  std::string cwd;                        // empty: the test's own
  bool as_nobody = false;                 // drop to an unprivileged user when run as root
  std::int64_t file_size_limit = -1;      // RLIMIT_FSIZE in bytes; SIGXFSZ keeps its default action
  std::int64_t address_space_limit = -1;  // RLIMIT_AS in bytes
  std::int64_t stack_limit = -1;          // RLIMIT_STACK in bytes (also a new thread's stack)
  int timeout_seconds = 60;               // times the scale below
};

// How much longer than here things take: EOLTOOLS_TEST_TIME_SCALE (a
// positive number, 1 when unset), for a slow or emulated processor. Every
// timeout of a run is multiplied by it.
double time_scale();

struct Result {
  std::string out;
  std::string err;
  int status = -1;  // exit status, or -1 when killed by a signal
  int signal = 0;   // the signal that ended it, if any
  bool timed_out = false;
};

// Runs PROGRAM as a shell would start it (SIGPIPE and SIGXFSZ with their
// default actions) and waits for it; standard error is captured unless it
// goes with standard output. Run as nobody, it runs a copy of PROGRAM that
// such a user can reach. In a cross build a program of the target machine
// starts through the build's emulator; a shell script that starts one
// itself writes `exec $EOLTOOLS_TEST_EMULATOR "$0"`, which natively is the
// plain `exec "$0"`.
Result run(const std::string& program, const Run& how);

// The command that starts PROGRAM, as run() does: the emulator and PROGRAM
// for a program of the target machine in a cross build, else PROGRAM alone.
// For a tool that starts the program itself (flock, setpriv).
std::vector<std::string> command(const std::string& program);

// Whether PATH is a Windows program, which starts under Wine.
bool is_windows_program(const std::string& path);

// Copies the program PROGRAM to PATH with what it needs to start there (in
// a cross build, the target's libraries beside it).
void copy_program(const std::string& program, const std::string& path);

// A program started in the background in CWD, its standard input on
// /dev/null and its standard output and error in files of the caller's
// choice (empty: /dev/null), every signal at its default action. Killed and
// reaped if still running when destroyed.
class Background {
 public:
  Background(const std::string& program, const std::vector<std::string>& args,
             const std::string& cwd, const std::string& out_path = "",
             const std::string& err_path = "");
  ~Background();
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;
  pid_t pid() const { return pid_; }
  bool running();           // false once it has ended (and is reaped)
  void signal(int number);  // a no-op once it has ended
  bool stop();              // stops it; false when it ended first
  void resume();
  int wait();  // its wait status

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = 0;
};

// Files and folders.
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
bool exists(const std::string& path);  // without following a final link

// A fresh folder under /tmp, removed with everything in it when destroyed.
// World-writable so that an unprivileged run can use it too.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A tmpfs of SIZE (such as "64k") mounted at PATH, which is created, for
// the life of the object: a real full disk. Mounting needs root; when it
// fails, mounted() is false and error() says why.
class TinyFilesystem {
 public:
  explicit TinyFilesystem(const std::string& path, const std::string& size = "64k");
  ~TinyFilesystem();
  TinyFilesystem(const TinyFilesystem&) = delete;
  TinyFilesystem& operator=(const TinyFilesystem&) = delete;
  bool mounted() const { return mounted_; }
  std::string error() const;

 private:
  std::string path_;
  bool mounted_ = false;
  int error_ = 0;
};

// Replaces every NL by CR NL, as the standard streams write it.
std::string crlf(const std::string& text);

bool running_as_root();

// The folder list of a directory, sorted, without . and ..
std::vector<std::string> list_dir(const std::string& path);

// Files of a folder: name and bytes, sorted by name.
using Files = std::vector<std::pair<std::string, std::string>>;
void write_files(const TempDir& dir, const Files& files);
Files files_in(const TempDir& dir);

// One run of a program as a table row. The texts are given as printed: on
// the way to the standard streams every NL becomes CR NL.
struct Row {
  std::string name;
  Files before;  // written into a fresh folder, the program's working folder
  std::vector<std::string> args;
  std::string out;
  std::string err;
  int status = 0;
  Files after;  // the folder's files afterwards; empty: the files before
  Input input = Input::null;
  std::string stdin_data;  // with Input::file or Input::pipe
};

// Runs PROGRAM once per row and checks every field.
void check_rows(const std::string& program, const std::vector<Row>& rows);

}  // namespace blackbox
