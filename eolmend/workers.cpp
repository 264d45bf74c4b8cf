#include "eolmend/workers.hpp"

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

#include "common/atomic_file.hpp"
#include "common/format.hpp"
#include "common/io.hpp"
#include "common/piped_outlet.hpp"
#include "common/process.hpp"
#include "common/stream.hpp"
#include "eolmend/mend_file.hpp"

namespace eolmend {
namespace {

// Past this many the workers only compete for the disk and the folder
// locks (see bench/run).
constexpr std::size_t k_most_workers = 8;
// The test's and benchmark's setting, and the most it may ask for.
constexpr std::size_t k_most_workers_asked = 64;
// The files whose sizes decide, and the mean size from which more workers
// pay; below it the workers mostly wait for the folder, whose every
// create and rename takes its lock in turn (see bench/workers.sh).
constexpr std::size_t k_sampled = 16;
constexpr std::uint64_t k_worth_workers = 256 * 1024;
constexpr std::size_t k_most_workers_small = 3;
// Keys are published to the workers this many at a time.
constexpr std::size_t k_key_batch = 16;
// The files a worker holds at once: one it converts, and those converted
// that wait for their turn.
constexpr std::size_t k_seats = 8;
constexpr std::size_t k_seats_to_wake = k_seats / 2;
// Each seat may hold a live temporary file, which the signal handler must
// know of; and so may the mender of the one-at-a-time fallback.
static_assert(k_most_workers_asked * k_seats + 1 <= common::k_most_live_files,
              "every seat's temporary file fits among the live files");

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

// Prints to the report it is pointed at: the engine of a worker's
// workspace prints for the file it converts at the time.
class Forward final : public common::Report {
 public:
  void point_at(common::Report& to) { to_ = &to; }
  void print(std::string_view format, std::initializer_list<common::Arg> args) override {
    to_->print(format, args);
  }

 private:
  common::Report* to_ = nullptr;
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
      : options_(options),
        files_(options.files),
        restart_(files_.size()),
        after_(files_.size()),
        parked_(files_.size(), nullptr) {
    workers_.reserve(workers);
    for (std::size_t i = 0; i < workers; ++i) {
      workers_.push_back(std::make_unique<Worker>(options_));
      for (auto& seat : workers_.back()->seats) seat->mender.share_time_shifts(shifts_);
    }
  }

  void mend_all() {
    // Set up before the workers share them.
    (void)common::std_out();
    (void)common::std_err();
    common::set_processors_busy(true);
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
        for (auto& worker : workers_) {
          if (!worker->free.empty()) wake(*worker);
        }
      }
    }
    for (auto& thread : threads) thread.join();
    common::set_processors_busy(false);
    // Every file before the restart is done; those after it that a worker
    // holds are left with nothing done, then all from the restart on are
    // converted one at a time, straight to the standard streams.
    for (auto& worker : workers_) {
      for (auto& seat : worker->seats) seat->mender.release();
    }
    if (restart_ < files_.size()) {
      FileMender mender(options_);
      mender.share_time_shifts(shifts_);
      for (std::size_t i = restart_; i < files_.size(); ++i) mender.mend(files_[i]);
    }
  }

 private:
  struct Worker;

  // A mender with its capture: one file at a time, from its start() until
  // its finish(), which another worker may do.
  struct Seat {
    Seat(const Options& options, Worker& owner)
        : owner(owner), mender(options, capture.reports(), owner.workspace) {}
    Worker& owner;
    Capture capture;
    FileMender mender;
  };

  struct Worker {
    explicit Worker(const Options& options) : workspace(options.convert, {out, err}) {
      for (std::size_t i = 0; i < k_seats; ++i) {
        seats.push_back(std::make_unique<Seat>(options, *this));
        free.push_back(seats.back().get());
      }
    }
    Forward out;
    Forward err;
    Workspace workspace;  // its seats' engine, at the seat that converts
    std::vector<std::unique_ptr<Seat>> seats;
    // Under the run's mutex: the seats without a file, and the worker's
    // sleep (woken when what it waits for may have come).
    std::vector<Seat*> free;
    std::condition_variable wake;
    bool asleep = false;
    std::size_t waits_for_turn = k_none;  // asleep until the turn passes this file
  };
  static constexpr std::size_t k_none = static_cast<std::size_t>(-1);

  template <typename Done>
  void sleep(Worker& worker, std::unique_lock<std::mutex>& lock, Done done) {
    while (!done()) {
      worker.asleep = true;
      worker.wake.wait(lock);
      worker.asleep = false;
    }
  }

  // Under the mutex.
  static void wake(Worker& worker) {
    if (worker.asleep) worker.wake.notify_one();
  }

  // Under the mutex: from INDEX on, one at a time.
  void restart_at(std::size_t index) {
    restart_ = std::min(restart_, index);
    for (auto& worker : workers_) wake(*worker);
  }

  void work(Worker& worker) {
    std::unique_lock lock(mutex_);
    for (;;) {
      sleep(worker, lock, [&] { return next_ >= restart_ || (next_ < keyed_ && !worker.free.empty()); });
      if (next_ >= restart_) return;
      const std::size_t index = next_++;
      Seat& seat = *worker.free.back();
      worker.free.pop_back();
      // The same file, or one with the same temporary name, after the
      // earlier one is done.
      if (const std::ptrdiff_t after = after_[index]; after >= 0) {
        worker.waits_for_turn = static_cast<std::size_t>(after);
        sleep(worker, lock, [&] { return restart_ <= index || turn_ > worker.waits_for_turn; });
        worker.waits_for_turn = k_none;
      }
      if (restart_ <= index) continue;  // left for the restart
      lock.unlock();
      seat.capture.reset();
      const Reports reports = seat.capture.reports();
      worker.out.point_at(reports.out);
      worker.err.point_at(reports.err);
      const Skipped skipped = seat.mender.start(files_[index]);
      lock.lock();
      if (restart_ <= index) continue;
      if (skipped.reason != Skip::none && shared_resource(skipped.error)) {
        restart_at(index);
        continue;
      }
      if (turn_ != index) {
        parked_[index] = &seat;
        continue;
      }
      finish_from(index, &seat, lock);
    }
  }

  // With the turn at INDEX, under the mutex: finishes the file in SEAT,
  // then every file after it that waits for its turn, unlocking the mutex
  // for each finish().
  void finish_from(std::size_t index, Seat* seat, std::unique_lock<std::mutex>& lock) {
    while (seat != nullptr) {
      lock.unlock();
      // The turn is this file's alone until it passes it on.
      seat->capture.replay();
      seat->mender.finish();
      lock.lock();
      // A worker out of seats sleeps until it has a few, to take several
      // files in a row.
      Worker& owner = seat->owner;
      owner.free.push_back(seat);
      if (owner.free.size() >= k_seats_to_wake) wake(owner);
      turn_ = index + 1;
      for (auto& worker : workers_) {
        if (worker->waits_for_turn < turn_) wake(*worker);
      }
      ++index;
      seat = nullptr;
      if (index < restart_) std::swap(seat, parked_[index]);
    }
  }

  const Options& options_;
  const std::vector<const char*>& files_;
  TimeShifts shifts_;  // used in finish() alone, which has the turn
  std::vector<std::unique_ptr<Worker>> workers_;

  std::mutex mutex_;
  // Under mutex_:
  std::size_t keyed_ = 0;  // files whose after_ is known
  std::size_t next_ = 0;   // the next file to hand out
  std::size_t turn_ = 0;   // every file before it is done
  std::size_t restart_;    // from this file on, one at a time after the workers
  std::vector<std::ptrdiff_t> after_;
  std::vector<Seat*> parked_;  // converted files that wait for their turn
};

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
  const std::size_t workers = std::min(common::usable_processors(), k_most_workers);
  if (workers < 2) return 1;
  std::uint64_t size = 0;
  const std::size_t sampled = std::min(files.size(), k_sampled);
  for (std::size_t i = 0; i < sampled; ++i) {
    struct stat info {};
    if (::lstat(files[i], &info) == 0 && S_ISREG(info.st_mode)) {
      size += static_cast<std::uint64_t>(info.st_size);
    }
  }
  const std::size_t most = size < k_worth_workers * sampled ? k_most_workers_small : workers;
  return std::min({workers, most, files.size()});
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
