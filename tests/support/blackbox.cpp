/*
 * Starts programs as child processes with chosen standard streams, limits and user, and collects
 * what they print and how they end. A synchronous run forks, feeds input and drains output in one
 * poll loop, then reaps the child; a background process instead stays under the caller's control
 * through signals. Both build the command line through the same helper, which puts an emulator or
 * Wine runner in front where the build needs one. The rest supplies temporary folders, small
 * mounted file systems, file helpers and a table-driven check built on the synchronous run.
 * Failures of the test's own setup mostly surface as exceptions carrying the errno text.
 */
#include "tests/support/blackbox.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

namespace blackbox {
namespace {

// Serves as both the user id and the group id when a child gives up root.
constexpr uid_t k_nobody = 65534;

// Reads errno, so it has to be called before anything else can overwrite the value left by the
// failed call.
void fail(const std::string& what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

// Opens a pseudo-terminal pair in raw mode, so bytes pass unchanged.
void open_terminal(int& master, int& slave) {
  // O_NOCTTY keeps the terminal from becoming the test's own controlling terminal; O_CLOEXEC on
  // both ends means a child keeps only the copy that dup2 gives it.
  master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) fail("posix_openpt");
  const char* name = ptsname(master);
  if (name == nullptr) fail("ptsname");
  slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) fail("open pts");
  termios mode{};
  if (tcgetattr(slave, &mode) != 0) fail("tcgetattr");
  cfmakeraw(&mode);
  if (tcsetattr(slave, TCSANOW, &mode) != 0) fail("tcsetattr");
}

// Close-on-exec on both ends matters: a child that inherited the write end of its own stdin pipe
// would never see the end of its input.
void make_pipe(int fds[2]) {
  if (pipe2(fds, O_CLOEXEC) != 0) fail("pipe");
}

// A copy of PROGRAM that an unprivileged user can run wherever the build
// lies (a checkout inside a folder of mode 0700, say); one per program per
// test process, removed when the process ends.
std::string reachable_copy(const std::string& program) {
  // Constructed before the exit handler below is registered, so it is destroyed after that handler
  // has run and the handler can still walk it.
  static std::vector<std::pair<std::string, std::string>> copies;
  for (const auto& [original, copy] : copies) {
    if (original == program) return copy;
  }
  char folder[] = "/tmp/eoltools-programs-XXXXXX";
  if (mkdtemp(folder) == nullptr) fail("mkdtemp");
  // mkdtemp creates the folder with mode 0700, which the unprivileged user could not enter.
  chmod(folder, 0755);
  const std::string copy = std::string(folder) + "/" + program.substr(program.rfind('/') + 1);
  copy_program(program, copy);
  // Registered with the first copy only; the handler goes through the whole list at exit, so later
  // copies are covered as well.
  if (copies.empty()) {
    std::atexit([] {
      for (const auto& entry : copies) {
        const std::string copy_folder = entry.second.substr(0, entry.second.rfind('/'));
        for (const std::string& name : list_dir(copy_folder))
          unlink((copy_folder + "/" + name).c_str());
        // rmdir removes empty folders only, hence the loop over the names first, which also
        // catches libraries placed beside the program.
        rmdir(copy_folder.c_str());
      }
    });
  }
  copies.emplace_back(program, copy);
  return copy;
}

// The emulator of a cross build, or the Wine runner of a build that tests
// Windows programs (empty in a plain native one). A shell that a test
// starts finds it as $EOLTOOLS_TEST_EMULATOR, to put before "$0".
const std::string& emulator() {
  // The lambda runs on the first call only, and sets the variable as a side effect. command()
  // calls this before each fork here, so children inherit the variable, set to an empty text in a
  // plain build.
  static const std::string path = [] {
#if defined(EOLTOOLS_TEST_EMULATOR)
    const std::string given = EOLTOOLS_TEST_EMULATOR;
#elif defined(EOLTOOLS_TEST_WINE_RUNNER)
    const std::string given = EOLTOOLS_TEST_WINE_RUNNER;
#else
    const std::string given;
#endif
    setenv("EOLTOOLS_TEST_EMULATOR", given.c_str(), 1);
    return given;
  }();
  return path;
}

// The bytes of an ELF header that name the machine: class, byte order and
// machine number; empty for a file that is no ELF program.
std::string machine_of(const std::string& path) {
  char header[20];
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  const ssize_t got = ::read(fd, header, sizeof header);
  ::close(fd);
  if (got != sizeof header || std::memcmp(header,
                                          "\x7f"
                                          "ELF",
                                          4) != 0)
    return "";
  // Built from a list of characters, not a C string, so zero bytes count. A little-endian x86-64
  // program gives the four bytes 2, 1, 62, 0.
  return {header[4], header[5], header[18], header[19]};
}

// PROGRAM and ARGS as the argument vector of an exec.
std::vector<char*> argument_vector(std::vector<std::string>& words) {
  // The pointers lead into WORDS, which must stay alive and unchanged until the exec; the null
  // pointer marks the end for execv.
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  return argv;
}

// The monotonic clock is used so that setting the system time cannot shorten or stretch a timeout.
double now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

}  // namespace

// Whether PATH is a Windows program (an MZ header).
bool is_windows_program(const std::string& path) {
  char header[2];
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const ssize_t got = ::read(fd, header, sizeof header);
  ::close(fd);
  return got == 2 && header[0] == 'M' && header[1] == 'Z';
}

// In a cross build these tests themselves run emulated: a program for the
// same machine as they goes through the emulator too (an exec of it would
// fail), the host's own (such as /bin/sh) starts as it is. A Windows
// program starts through the Wine runner.
std::vector<std::string> command(const std::string& program) {
#ifdef EOLTOOLS_TEST_WINE_RUNNER
  // A shell started here finds the runner in the environment too.
  const std::string& runner = emulator();
  if (is_windows_program(program)) return {runner, program};
  return {program};
#endif
  if (!emulator().empty()) {
    // Read once, since the test's own machine cannot change. For AArch64 tests on an x86-64 host
    // the machine numbers are 183 and 62, so the host's /bin/sh does not match and starts
    // directly.
    static const std::string own = machine_of("/proc/self/exe");
    const std::string machine = machine_of(program);
    // A script or an unreadable file has an empty machine and falls through to a plain start.
    if (!machine.empty() && machine == own) return {emulator(), program};
  }
  return {program};
}

void copy_program(const std::string& program, const std::string& path) {
  write_file(path, read_file(program));
  // A newly written file has no execute permission, so it is added here.
  chmod(path.c_str(), 0755);
#ifdef EOLTOOLS_TEST_LIBRARY_DIR
  // A cross build's programs find the target's libraries beside themselves too.
  const std::string folder = path.substr(0, path.rfind('/') + 1);
  // Matches ".so" anywhere in the name, so versioned names such as libc.so.6 are copied too.
  for (const std::string& name : list_dir(EOLTOOLS_TEST_LIBRARY_DIR)) {
    if (name.find(".so") == std::string::npos) continue;
    write_file(folder + name, read_file(std::string(EOLTOOLS_TEST_LIBRARY_DIR) + "/" + name));
    chmod((folder + name).c_str(), 0755);
  }
#endif
}

// Factor for the timeouts of run(), read from the environment once per process. The whole text
// must be a positive number: "2.5" gives 2.5, while "2x", "0", "-1" or an unset variable give 1.
double time_scale() {
  static const double scale = [] {
    const char* text = std::getenv("EOLTOOLS_TEST_TIME_SCALE");
    char* end = nullptr;
    const double value = text != nullptr ? std::strtod(text, &end) : 0;
    return text != nullptr && end != text && *end == '\0' && value > 0 ? value : 1.0;
  }();
  return scale;
}

// Works in phases: open the streams, fork, close the child's ends, poll until the outputs end or
// time runs out, reap, then read back a stdout file. The program is executed after the change to
// how.cwd and without a PATH search, so a relative path is looked up from that folder.
Result run(const std::string& given_program, const Run& how) {
  // A program that ends before reading all of its standard input must not
  // take the test down with it: the write then fails with EPIPE.
  signal(SIGPIPE, SIG_IGN);
  // Only root can change user; for anyone else as_nobody has no effect and the program runs as the
  // current user.
  const std::string program =
      how.as_nobody && geteuid() == 0 ? reachable_copy(given_program) : given_program;
  // In all these descriptors -1 means not in use, and the closing code further down relies on it.
  int in_fd = -1;
  int in_write = -1;  // our end of a stdin pipe
  int in_master = -1;
  std::string in_file;
  int out_pipe[2] = {-1, -1};
  int out_master = -1;
  int out_slave = -1;
  int out_file = -1;
  std::string out_file_path;
  int err_pipe[2] = {-1, -1};

  switch (how.input) {
    case Input::null:
      in_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      break;
    case Input::file: {
      char name[] = "/tmp/blackbox-stdin-XXXXXX";
      in_fd = mkostemp(name, O_CLOEXEC);
      if (in_fd < 0) fail("mkstemp");
      in_file = name;
      if (!how.stdin_data.empty() && ::write(in_fd, how.stdin_data.data(), how.stdin_data.size()) !=
                                         static_cast<ssize_t>(how.stdin_data.size())) {
        fail("write stdin file");
      }
      // The child shares this file offset, which the write left at the end. With ten bytes and an
      // offset of 4 it reads the last six.
      lseek(in_fd, how.stdin_offset, SEEK_SET);
      break;
    }
    case Input::pipe: {
      int fds[2];
      make_pipe(fds);
      in_fd = fds[0];
      in_write = fds[1];
      // A blocking write of a large input could wait for a child that itself waits for us to read
      // its output. The flag affects our end only; the child's reads still block.
      fcntl(in_write, F_SETFL, O_NONBLOCK);
      break;
    }
    case Input::terminal:
      // Nothing is ever typed here: stdin_data is not sent to a terminal. The master stays open
      // until the child is reaped, as closing it would hang up the terminal.
      open_terminal(in_master, in_fd);
      break;
    case Input::closed:
      break;
    case Input::handle:
      in_fd = how.stdin_handle;
      break;
  }
  switch (how.out) {
    case Output::pipe:
      make_pipe(out_pipe);
      break;
    case Output::terminal:
      open_terminal(out_master, out_slave);
      break;
    case Output::file: {
      // Without a path the output goes to a temporary file that is deleted after reading; a file
      // the caller named is left in place.
      if (how.stdout_path.empty()) {
        char name[] = "/tmp/blackbox-stdout-XXXXXX";
        out_file = mkostemp(name, O_CLOEXEC);
        out_file_path = name;
      } else {
        out_file = ::open(how.stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        out_file_path = how.stdout_path;
      }
      if (out_file < 0) fail("stdout file");
      break;
    }
    case Output::handle:
      // Output goes straight to the caller's descriptor, so result.out stays empty.
      break;
  }
  make_pipe(err_pipe);

  // Prepared before the fork, so the environment variable that emulator() sets is there for the
  // child to inherit.
  std::vector<std::string> words = command(program);
  words.insert(words.end(), how.args.begin(), how.args.end());
  std::vector<char*> argv = argument_vector(words);
  const pid_t pid = fork();
  if (pid < 0) fail("fork");
  if (pid == 0) {
    if (how.input == Input::closed) {
      ::close(0);
    } else {
      dup2(in_fd, 0);
    }
    // The duplicates made by dup2 do not carry the close-on-exec flag, so they survive the exec
    // while the originals close.
    if (how.out == Output::pipe) dup2(out_pipe[1], 1);
    if (how.out == Output::terminal) dup2(out_slave, 1);
    if (how.out == Output::file) dup2(out_file, 1);
    if (how.out == Output::handle) dup2(how.stdout_handle, 1);
    // As a shell starts it: both signals with their default actions.
    signal(SIGPIPE, SIG_DFL);
    signal(SIGXFSZ, SIG_DFL);
    // Has to come after descriptor 1 is in place, because err_to_out copies whatever is there. The
    // stderr pipe then has no writer after the exec and simply reports its end.
    dup2(how.err_to_out ? 1 : err_pipe[1], 2);
    if (!how.cwd.empty() && chdir(how.cwd.c_str()) != 0) _exit(126);
    for (const auto& [resource, value] : {std::pair{RLIMIT_FSIZE, how.file_size_limit},
                                          std::pair{RLIMIT_AS, how.address_space_limit},
                                          std::pair{RLIMIT_STACK, how.stack_limit}}) {
      // A negative value leaves the inherited limit alone; zero is a real limit. Limits are set
      // while still root, which may also raise a hard limit.
      if (value < 0) continue;
      const rlimit limit{static_cast<rlim_t>(value), static_cast<rlim_t>(value)};
      setrlimit(resource, &limit);
    }
    if (how.as_nobody && geteuid() == 0) {
      // The user id goes last: once it is given up, the process may no longer change its groups.
      if (setgroups(0, nullptr) != 0 || setgid(k_nobody) != 0 || setuid(k_nobody) != 0) _exit(125);
    }
    execv(argv[0], argv.data());
    // Exit codes 125, 126 and 127 tell a failed change of user, a failed chdir and a failed exec
    // apart. _exit skips the inherited exit handlers, which would delete the program copies the
    // parent still uses.
    _exit(127);
  }

  // While the parent held the child's write ends, the pipes would never report their end. A handle
  // passed in belongs to the caller and stays open.
  if (in_fd >= 0 && how.input != Input::handle) ::close(in_fd);
  if (out_pipe[1] >= 0) ::close(out_pipe[1]);
  if (out_slave >= 0) ::close(out_slave);
  ::close(err_pipe[1]);

  Result result;
  const int out_read = how.out == Output::pipe ? out_pipe[0] : out_master;
  std::size_t fed = 0;
  // With nothing to send, the pipe is closed at once so the child sees the end of input
  // immediately.
  if (in_write >= 0 && how.stdin_data.empty()) {
    ::close(in_write);
    in_write = -1;
  }
  // The one added is stderr, which is always a pipe. It ends only when every process holding it
  // has closed it, so a surviving grandchild can keep the loop going until the deadline.
  int open_outputs = (out_read >= 0 ? 1 : 0) + 1;
  bool out_open = out_read >= 0;
  bool err_open = true;
  const double deadline = now() + how.timeout_seconds * time_scale();
  int status = 0;
  bool reaped = false;
  char chunk[65536];
  while (open_outputs > 0 || in_write >= 0) {
    pollfd fds[3];
    int count = 0;
    int at_out = -1;
    int at_err = -1;
    int at_in = -1;
    if (out_open) fds[at_out = count++] = {out_read, POLLIN, 0};
    if (err_open) fds[at_err = count++] = {err_pipe[0], POLLIN, 0};
    if (in_write >= 0) fds[at_in = count++] = {in_write, POLLOUT, 0};
    const double left = deadline - now();
    // What was read so far stays in the result. Only the direct child is killed, and it is reaped
    // after the loop.
    if (left <= 0) {
      kill(pid, SIGKILL);
      result.timed_out = true;
      break;
    }
    // A pseudo-terminal master does not see the end while we keep it; so
    // poll in short steps and stop once the child is gone and all is read.
    const int ready = poll(fds, static_cast<nfds_t>(count), 50);
    // On EINTR the revents fields are still zero from their initialization, so the pass does
    // nothing and the loop polls again.
    if (ready < 0 && errno != EINTR) fail("poll");
    bool any = false;
    // A hang-up can arrive with data still unread, so the read decides: zero or an error closes
    // this output. A terminal master reports EIO rather than zero once its other side is closed.
    if (at_out >= 0 && (fds[at_out].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      const ssize_t got = ::read(out_read, chunk, sizeof chunk);
      if (got > 0) {
        result.out.append(chunk, static_cast<std::size_t>(got));
        any = true;
      } else {
        out_open = false;
        --open_outputs;
      }
    }
    if (at_err >= 0 && (fds[at_err].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      const ssize_t got = ::read(err_pipe[0], chunk, sizeof chunk);
      if (got > 0) {
        result.err.append(chunk, static_cast<std::size_t>(got));
        any = true;
      } else {
        err_open = false;
        --open_outputs;
      }
    }
    if (at_in >= 0 && (fds[at_in].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
      // May take only part of the data. If 100000 bytes meet a pipe with room for 65536, fed
      // becomes 65536 and the remaining 34464 wait for later passes.
      const ssize_t put =
          ::write(in_write, how.stdin_data.data() + fed, how.stdin_data.size() - fed);
      if (put > 0) fed += static_cast<std::size_t>(put);
      // EAGAIN means try later; other errors, such as EPIPE from a child that closed its input,
      // count as fully fed so that the pipe is closed and the loop can end.
      if (put < 0 && errno != EAGAIN) fed = how.stdin_data.size();
      if (fed == how.stdin_data.size()) {
        ::close(in_write);
        in_write = -1;
      }
    }
    // Checked only on a pass that read nothing. The status collected here is final, and reaped
    // keeps the code after the loop from waiting for the same child twice.
    if (!any && !reaped && out_master >= 0 && waitpid(pid, &status, WNOHANG) == pid) {
      reaped = true;
      // Drain what the terminal still holds, then stop reading it.
      for (;;) {
        pollfd last{out_master, POLLIN, 0};
        // Twenty milliseconds without data count as the end, since the master gives no reliable
        // sign of it.
        if (poll(&last, 1, 20) <= 0) break;
        const ssize_t got = ::read(out_master, chunk, sizeof chunk);
        if (got <= 0) break;
        result.out.append(chunk, static_cast<std::size_t>(got));
      }
      if (out_open) {
        out_open = false;
        --open_outputs;
      }
    }
  }
  if (in_write >= 0) ::close(in_write);
  if (!reaped) waitpid(pid, &status, 0);
  // Either status or signal is set, depending on how the child ended; after a timeout that is
  // normally SIGKILL.
  if (WIFEXITED(status)) {
    result.status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  if (out_pipe[0] >= 0) ::close(out_pipe[0]);
  if (out_master >= 0) ::close(out_master);
  if (in_master >= 0) ::close(in_master);
  ::close(err_pipe[0]);
  if (out_file >= 0) {
    ::close(out_file);
    // Read only after the child has been reaped, so its own writes are complete.
    result.out = read_file(out_file_path);
    if (how.stdout_path.empty()) unlink(out_file_path.c_str());
  }
  if (!in_file.empty()) unlink(in_file.c_str());
  return result;
}

// Returns in the parent right after the fork, with no word on whether the exec worked; a failure
// shows later as exit code 126 or 127. An empty output path discards that stream.
Background::Background(const std::string& program, const std::vector<std::string>& args,
                       const std::string& cwd, const std::string& out_path,
                       const std::string& err_path) {
  std::vector<std::string> words = command(program);
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv = argument_vector(words);
  pid_ = fork();
  if (pid_ < 0) fail("fork");
  if (pid_ != 0) return;
  // Opened before the chdir, so relative output paths start from the test's own folder, whereas a
  // relative program path starts from CWD.
  const int in = ::open("/dev/null", O_RDONLY);
  const int out =
      ::open(out_path.empty() ? "/dev/null" : out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int err =
      ::open(err_path.empty() ? "/dev/null" : err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (in < 0 || out < 0 || err < 0) _exit(126);
  dup2(in, 0);
  dup2(out, 1);
  dup2(err, 2);
  sigset_t none;
  // Blocked and ignored signals survive an exec. Without this reset the program would, for
  // instance, inherit the ignored SIGPIPE that run() sets in the test process.
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  // The leading colons are needed because the member function of the same name hides the library
  // one. SIGKILL and SIGSTOP refuse the change, which does no harm.
  for (int number = 1; number < NSIG; ++number) ::signal(number, SIG_DFL);
  if (chdir(cwd.c_str()) != 0) _exit(126);
  execv(argv[0], argv.data());
  _exit(127);
}

// SIGKILL also ends a process that is still stopped, so no resume() is needed first.
Background::~Background() {
  if (!reaped_) {
    kill(pid_, SIGKILL);
    wait();
  }
}

// Reaps the child when it finds it ended and keeps the status, so a later wait() returns it
// without blocking.
bool Background::running() {
  if (reaped_) return false;
  if (waitpid(pid_, &status_, WNOHANG) == pid_) reaped_ = true;
  return !reaped_;
}

void Background::signal(int number) {
  // Once reaped, the process id may be given to an unrelated process, so no signal is sent after
  // that.
  if (!reaped_) kill(pid_, number);
}

// kill() may return before the child has stopped, so this waits with WUNTRACED until the stop is
// reported. False means the child ended first; it is then reaped and its status kept.
bool Background::stop() {
  if (reaped_) return false;
  kill(pid_, SIGSTOP);
  for (;;) {
    const pid_t got = waitpid(pid_, &status_, WUNTRACED);
    if (got == pid_ && WIFSTOPPED(status_)) return true;
    if (got == pid_) {
      reaped_ = true;
      return false;
    }
    if (errno != EINTR) fail("waitpid");
  }
}

void Background::resume() {
  if (!reaped_) kill(pid_, SIGCONT);
}

// Gives the raw waitpid status, to be taken apart with WIFEXITED and the like, and the same value
// on repeated calls. A stopped child must be resumed or killed first, or this blocks.
int Background::wait() {
  while (!reaped_) {
    if (waitpid(pid_, &status_, 0) == pid_)
      reaped_ = true;
    else if (errno != EINTR)
      fail("waitpid");
  }
  return status_;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream all;
  // For an empty file this inserts nothing and sets the fail bit on the string stream, but the
  // result is still the empty string.
  all << in.rdbuf();
  return all.str();
}

// An existing file is emptied and rewritten in place, so it keeps its mode and its inode.
void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

// lstat does not follow links, so a dangling symbolic link counts as existing.
bool exists(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0;
}

TempDir::TempDir() {
  char name[] = "/tmp/eoltools-test-XXXXXX";
  if (mkdtemp(name) == nullptr) fail("mkdtemp");
  path_ = name;
  // Opens the folder to a child running as another user, which mkdtemp's 0700 would shut out; the
  // sticky bit keeps such a child from removing files it does not own.
  chmod(path_.c_str(), 01777);
}

namespace {

// Uses lstat so that a symbolic link to a folder is unlinked itself and its target is left alone.
// Errors are ignored, and what cannot be removed stays.
void remove_tree(const std::string& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) return;
  if (S_ISDIR(info.st_mode)) {
    // A test may have taken away its own permissions on a folder; they are restored so its entries
    // can be listed and deleted.
    chmod(path.c_str(), 0700);
    if (DIR* dir = opendir(path.c_str())) {
      while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") remove_tree(path + "/" + name);
      }
      closedir(dir);
    }
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

}  // namespace

// A file system mounted inside should be unmounted first, as rmdir fails on a mount point.
// Declaring it after the TempDir gives that order, since destruction runs in reverse.
TempDir::~TempDir() { remove_tree(path_); }

// Does not throw when the mount is refused, as it is without the needed privileges; the outcome is
// kept for the caller to ask. The mkdir result is ignored, so the folder may already exist.
TinyFilesystem::TinyFilesystem(const std::string& path, const std::string& size) : path_(path) {
  mkdir(path_.c_str(), 0777);
  const std::string options = "size=" + size + ",mode=0777";
  mounted_ = mount("tmpfs", path_.c_str(), "tmpfs", 0, options.c_str()) == 0;
  error_ = mounted_ ? 0 : errno;
}

TinyFilesystem::~TinyFilesystem() {
  // MNT_DETACH takes the mount out of the tree even while some process still has a file open on
  // it.
  if (mounted_) umount2(path_.c_str(), MNT_DETACH);
}

std::string TinyFilesystem::error() const { return std::strerror(error_); }

// Turns "a\nb\n" into "a\r\nb\r\n". A CR already before an NL is kept, so CR NL becomes CR CR NL;
// pass text with plain NL ends.
std::string crlf(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (char c : text) {
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  return out;
}

bool running_as_root() { return geteuid() == 0; }

// Sorted because readdir promises no order. Hidden names are included, and a folder that cannot be
// opened gives the same empty list as an empty one.
std::vector<std::string> list_dir(const std::string& path) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(path.c_str())) {
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

void write_files(const TempDir& dir, const Files& files) {
  for (const auto& [name, bytes] : files) write_file(dir / name, bytes);
}

// Comes out ordered by name, so a list compared with it has to be in that order too.
Files files_in(const TempDir& dir) {
  Files files;
  for (const std::string& name : list_dir(dir.path())) {
    files.emplace_back(name, read_file(dir / name));
  }
  return files;
}

// Each row gets a fresh folder, and its expected texts are written with plain NL ends. The checks
// do not abort, so one failing row does not hide the next.
void check_rows(const std::string& program, const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    TempDir dir;
    write_files(dir, row.before);
    Run how;
    how.args = row.args;
    how.input = row.input;
    how.stdin_data = row.stdin_data;
    how.cwd = dir.path();
    how.timeout_seconds = 20;
    const Result r = run(program, how);
    EXPECT_EQ(crlf(row.out), r.out) << row.name;
    EXPECT_EQ(crlf(row.err), r.err) << row.name;
    EXPECT_EQ(row.status, r.status) << row.name;
    // An empty after list means the files must be exactly as before. Whichever list is used must
    // be sorted by name to match files_in().
    EXPECT_EQ(row.after.empty() ? row.before : row.after, files_in(dir)) << row.name;
  }
}

}  // namespace blackbox
