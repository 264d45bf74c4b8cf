#include "eolmend/workers.hpp"

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "common/format.hpp"
#include "common/io.hpp"
#include "common/stream.hpp"
#include "eolmend/mend_file.hpp"

namespace eolmend {
namespace {

// Past this many the workers only compete for the disk and the folder
// locks (see bench/run).
constexpr std::size_t k_most_workers = 8;
// The test's and benchmark's setting, and the most it may ask for: one
// live temporary file each is what the signal handler keeps track of.
constexpr std::size_t k_most_workers_asked = 64;
// The files whose sizes decide, and the mean size from which workers pay
// (see bench/workers.sh).
constexpr std::size_t k_sampled = 16;
constexpr std::uint64_t k_worth_workers = 256 * 1024;
// Keys are published to the workers this many at a time.
constexpr std::size_t k_key_batch = 16;

// A file's messages and reports as the writes it makes to standard output
// and standard error, each kept as one write operation, until they can be
// written out (replay()); from then on each print goes straight through.
class Capture {
 public:
  Reports reports() { return {out_, err_}; }

  void reset() {
    bytes_.clear();
    pieces_.clear();
    live_ = false;
  }

  void replay() {
    std::size_t at = 0;
    for (const Piece& piece : pieces_) {
      const std::span<const std::uint8_t> bytes(bytes_.data() + at, piece.size);
      if (piece.err) {
        common::std_err().write(bytes);
      } else {
        common::std_out().write(bytes);
      }
      at += piece.size;
    }
    live_ = true;
  }

 private:
  struct Piece {
    bool err;
    std::size_t size;
  };

  class Side final : public common::Report, private common::FormatOutput {
   public:
    Side(Capture& capture, bool err) : capture_(capture), err_(err) {}
    void print(std::string_view format, std::initializer_list<common::Arg> args) override {
      if (capture_.live_) {
        if (err_) {
          common::std_err().print(format, args);
        } else {
          common::std_out().print(format, args);
        }
        return;
      }
      const std::size_t before = capture_.bytes_.size();
      common::format_to(*this, format, args);
      capture_.pieces_.push_back({err_, capture_.bytes_.size() - before});
    }

   private:
    void put(std::string_view piece) override {
      capture_.bytes_.insert(capture_.bytes_.end(), piece.begin(), piece.end());
    }

    Capture& capture_;
    bool err_;
  };

  std::vector<std::uint8_t> bytes_;
  std::vector<Piece> pieces_;
  bool live_ = false;
  Side out_{*this, false};
  Side err_{*this, true};
};

// Errors of a resource that the files in flight share: a file that fails
// on one may have failed only because others were converted beside it.
bool shared_resource(int error) {
  return error == ENOSPC || error == EDQUOT || error == EMFILE || error == ENFILE ||
         error == ENOMEM;
}

// Which earlier file each file must wait for: the last one before it that
// is the same file or shares its temporary name (-1: none).
class Keys {
 public:
  std::ptrdiff_t after(const char* name, std::size_t index) {
    std::ptrdiff_t after = -1;
    const auto see = [&](std::string key) {
      const auto [at, fresh] = last_.try_emplace(std::move(key), index);
      if (!fresh) {
        after = std::max(after, static_cast<std::ptrdiff_t>(at->second));
        at->second = index;
      }
    };
    struct stat info {};
    if (::lstat(name, &info) == 0) see(identity('f', info));
    // The temporary name: the folder, by its identity, and the name but
    // its last character.
    const std::string_view text = name;
    const std::size_t slash = text.rfind('/');
    const std::string_view folder = slash == std::string_view::npos ? "."
                                    : slash == 0                    ? "/"
                                                                    : text.substr(0, slash);
    const std::string_view base =
        slash == std::string_view::npos ? text : text.substr(slash + 1);
    if (folder != folder_name_) {
      folder_name_ = folder;
      struct stat folder_info {};
      folder_key_ = ::stat(folder_name_.c_str(), &folder_info) == 0
                        ? identity('t', folder_info)
                        : "t?" + folder_name_;
    }
    see(folder_key_ + '/' + std::string(base.substr(0, base.empty() ? 0 : base.size() - 1)));
    return after;
  }

 private:
  static std::string identity(char kind, const struct stat& info) {
    return kind + std::to_string(static_cast<std::uintmax_t>(info.st_dev)) + ':' +
           std::to_string(static_cast<std::uintmax_t>(info.st_ino));
  }

  std::unordered_map<std::string, std::size_t> last_;
  std::string folder_name_ = std::string(1, '\0');  // never a folder's name
  std::string folder_key_;
};

class Run {
 public:
  Run(const Options& options, std::size_t workers)
      : options_(options), files_(options.files), restart_(files_.size()), after_(files_.size()) {
    workers_.reserve(workers);
    for (std::size_t i = 0; i < workers; ++i) {
      workers_.push_back(std::make_unique<Worker>(*this));
    }
  }

  void mend_all() {
    // Set up before the workers share them.
    (void)common::std_out();
    (void)common::std_err();
    std::vector<std::thread> threads;
    threads.reserve(workers_.size());
    for (auto& worker : workers_) {
      // Where the system gives no more threads, those started do the work.
      try {
        threads.emplace_back([this, &worker] { work(*worker); });
      } catch (const std::system_error&) {
        break;
      }
    }
    if (threads.empty()) restart_ = 0;  // none at all: one at a time
    Keys keys;
    for (std::size_t i = 0; i < files_.size() && !threads.empty(); ++i) {
      after_[i] = keys.after(files_[i], i);
      if ((i + 1) % k_key_batch == 0 || i + 1 == files_.size()) {
        const std::lock_guard lock(mutex_);
        keyed_ = i + 1;
        if (key_waiters_ > 0) keyed_cv_.notify_all();
      }
    }
    for (auto& thread : threads) thread.join();
    // From the first file that found a shared resource exhausted on, one at
    // a time, straight to the standard streams.
    if (restart_ < files_.size()) {
      FileMender mender(options_);
      for (std::size_t i = restart_; i < files_.size(); ++i) mender.mend(files_[i]);
    }
  }

 private:
  struct Worker;

  // A worker's wait for its file's turn.
  class WorkerTurn final : public Turn {
   public:
    WorkerTurn(Run& run, Worker& worker) : run_(run), worker_(worker) {}
    void start(std::size_t index) {
      index_ = index;
      taken_ = false;
    }
    bool taken() const { return taken_; }

    bool take() override {
      {
        std::unique_lock lock(run_.mutex_);
        run_.sleep(worker_, lock, index_,
                   [this] { return run_.turn_ == index_ || run_.restart_ < index_; });
        if (run_.turn_ != index_) return false;
      }
      // The turn is this file's alone until it passes it on.
      worker_.capture.replay();
      taken_ = true;
      return true;
    }

   private:
    Run& run_;
    Worker& worker_;
    std::size_t index_ = 0;
    bool taken_ = false;
  };

  struct Worker {
    explicit Worker(Run& run)
        : turn(run, *this), mender(run.options_, capture.reports(), turn) {}
    Capture capture;
    WorkerTurn turn;
    FileMender mender;
    // Under the run's mutex: the turn this worker sleeps for (woken once
    // the turn reaches it), or none.
    std::condition_variable wake;
    std::size_t wake_at = k_none;
  };
  static constexpr std::size_t k_none = static_cast<std::size_t>(-1);

  // Sleeps until DONE(), to be woken when the turn reaches AT or the run
  // restarts.
  template <typename Done>
  void sleep(Worker& worker, std::unique_lock<std::mutex>& lock, std::size_t at, Done done) {
    worker.wake_at = at;
    worker.wake.wait(lock, done);
    worker.wake_at = k_none;
  }

  // Under the mutex: the turn passes to the file after INDEX.
  void pass_turn(std::size_t index) {
    turn_ = index + 1;
    for (auto& worker : workers_) {
      if (worker->wake_at <= turn_) worker->wake.notify_one();
    }
  }

  // Under the mutex: from INDEX on, one at a time.
  void restart_at(std::size_t index) {
    restart_ = std::min(restart_, index);
    for (auto& worker : workers_) worker->wake.notify_one();
    keyed_cv_.notify_all();
  }

  void work(Worker& worker) {
    for (;;) {
      std::size_t index = 0;
      {
        std::unique_lock lock(mutex_);
        ++key_waiters_;
        keyed_cv_.wait(lock, [this] { return next_ >= restart_ || next_ < keyed_; });
        --key_waiters_;
        if (next_ >= restart_) return;
        index = next_++;
        const std::ptrdiff_t after = after_[index];
        if (after >= 0) {
          sleep(worker, lock, static_cast<std::size_t>(after) + 1, [&] {
            return restart_ <= index || turn_ > static_cast<std::size_t>(after);
          });
        }
        if (restart_ <= index) return;
      }
      worker.capture.reset();
      worker.turn.start(index);
      const Skipped skipped = worker.mender.mend(files_[index]);
      if (!worker.turn.taken()) {
        if (skipped.reason == Skip::held_back) continue;
        if (skipped.reason != Skip::none && shared_resource(skipped.error)) {
          const std::lock_guard lock(mutex_);
          restart_at(index);
          continue;
        }
        if (!worker.turn.take()) continue;
      }
      const std::lock_guard lock(mutex_);
      pass_turn(index);
    }
  }

  const Options& options_;
  const std::vector<const char*>& files_;
  std::vector<std::unique_ptr<Worker>> workers_;

  std::mutex mutex_;
  std::condition_variable keyed_cv_;  // more keys are known, or the run restarts
  // Under mutex_:
  std::size_t key_waiters_ = 0;  // workers waiting for keys
  std::size_t keyed_ = 0;        // files whose after_ is known
  std::size_t next_ = 0;   // the next file to hand out
  std::size_t turn_ = 0;   // every file before it is done
  std::size_t restart_;    // from this file on, one at a time after the workers
  std::vector<std::ptrdiff_t> after_;
};

std::size_t processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    return static_cast<std::size_t>(std::max(CPU_COUNT(&set), 1));
  }
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<std::size_t>(online) : 1;
}

}  // namespace

std::size_t worker_count(const std::vector<const char*>& files) {
  if (files.size() < 2) return 1;
  if (const char* asked = std::getenv("EOLMEND_WORKERS"); asked != nullptr) {
    const std::string_view text = asked;
    std::size_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error == std::errc() && end == text.data() + text.size() && value >= 1) {
      return std::min({value, k_most_workers_asked, files.size()});
    }
  }
  const std::size_t workers = std::min(processors(), k_most_workers);
  if (workers < 2) return 1;
  // Small files are done sooner one at a time: each would cost the hand-over
  // between workers that keeps the list's order.
  std::uint64_t size = 0;
  const std::size_t sampled = std::min(files.size(), k_sampled);
  for (std::size_t i = 0; i < sampled; ++i) {
    struct stat info {};
    if (::lstat(files[i], &info) == 0 && S_ISREG(info.st_mode)) {
      size += static_cast<std::uint64_t>(info.st_size);
    }
  }
  if (size < k_worth_workers * sampled) return 1;
  return std::min(workers, files.size());
}

void mend_all(const Options& options, std::size_t workers) {
  if (workers <= 1) {
    FileMender mender(options);
    for (const char* name : options.files) mender.mend(name);
    return;
  }
  Run(options, workers).mend_all();
}

}  // namespace eolmend
