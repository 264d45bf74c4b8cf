#include "eolmend/workers.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "common/cli/process.hpp"
#include "common/files/atomic_file.hpp"
#include "common/files/live_files.hpp"
#include "common/platform/system.hpp"
#include "common/streams/format.hpp"
#include "common/streams/io.hpp"
#include "common/streams/piped_outlet.hpp"
#include "common/streams/stream.hpp"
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

// What a full capture asks of the run it serves.
class Turn {
 public:
  // Waits until every file before the capture's own is done: true. False
  // when the file is left for the one-at-a-time restart meanwhile.
  virtual bool wait_for_turn() = 0;

 protected:
  ~Turn() = default;
};

// A file's messages and reports as the writes it makes to standard output
// and standard error, each kept as one write operation in a store of fixed
// size, until they can be written out (replay()); from then on each print
// goes straight through. A print that does not fit waits for the file's
// turn, writes out what is held and goes straight through from there; or,
// when the file is left for the restart while it waits, it is dropped with
// every print after it, as the file will be done again.
class Capture final : private common::FormatOutput {
 public:
  // The store is allocated here, at the run's set-up (which catches
  // std::bad_alloc), and nothing after.
  explicit Capture(Turn& turn) : turn_(turn), store_(new std::uint8_t[k_store]) {}

  Reports reports() { return {out_, err_}; }

  // For the next file.
  void reset() {
    state_ = State::holding;
    used_ = 0;
    written_ = 0;
    skip_ = 0;
  }

  void replay() {
    if (state_ != State::holding) return;
    // Once a signal is caught nothing more is said about any file.
    common::stop_if_ending();
    for (std::size_t at = 0; at < used_;) {
      Header header = 0;
      std::memcpy(&header, store_.get() + at, sizeof header);
      at += sizeof header;
      const std::span<const std::uint8_t> bytes(store_.get() + at, header >> 1);
      stream((header & 1) != 0).write(bytes);
      at += bytes.size();
      ++written_;
    }
    used_ = 0;
    state_ = State::live;
  }

  // Straight through from the start, but for the first SKIP prints: those
  // that an earlier try at the same file has written out already.
  void write_through_after(std::size_t skip) {
    reset();
    state_ = State::live;
    skip_ = skip;
  }

  // The prints written out so far.
  std::size_t written() const { return written_; }

 private:
  static constexpr std::size_t k_store = 64 * 1024;
  // Each held print is its size, shifted left by one, with 1 for standard
  // error, then its bytes.
  using Header = std::uint32_t;

  enum class State : std::uint8_t { holding, live, dropped };

  class Side final : public common::Report {
   public:
    Side(Capture& capture, bool err) : capture_(capture), err_(err) {}
    void print(std::string_view format, std::initializer_list<common::Arg> args) override {
      capture_.print(err_, format, args);
    }

   private:
    Capture& capture_;
    bool err_;
  };

  static common::StreamWriter& stream(bool err) {
    return err ? common::std_err() : common::std_out();
  }

  void print(bool err, std::string_view format, std::initializer_list<common::Arg> args) {
    if (state_ == State::holding && !hold(err, format, args)) {
      if (turn_.wait_for_turn()) {
        replay();
      } else {
        state_ = State::dropped;
      }
    }
    if (state_ != State::live) return;
    if (skip_ > 0) {
      --skip_;
      return;
    }
    common::stop_if_ending();
    stream(err).print(format, args);
    ++written_;
  }

  // Keeps the print in the store: false, with nothing kept, where it does
  // not fit.
  bool hold(bool err, std::string_view format, std::initializer_list<common::Arg> args) {
    const std::size_t start = used_;
    if (k_store - used_ < sizeof(Header)) return false;
    used_ += sizeof(Header);
    full_ = false;
    common::format_to(*this, format, args);
    if (full_) {
      used_ = start;
      return false;
    }
    const auto header = static_cast<Header>((used_ - start - sizeof(Header)) << 1 | (err ? 1 : 0));
    std::memcpy(store_.get() + start, &header, sizeof header);
    return true;
  }

  void put(std::string_view piece) override {
    if (full_ || piece.size() > k_store - used_) {
      full_ = true;
      return;
    }
    std::memcpy(store_.get() + used_, piece.data(), piece.size());
    used_ += piece.size();
  }

  Turn& turn_;
  std::unique_ptr<std::uint8_t[]> store_;
  State state_ = State::holding;
  std::size_t used_ = 0;
  bool full_ = false;        // the print being held has not fitted
  std::size_t written_ = 0;  // prints written out
  std::size_t skip_ = 0;     // prints to drop before the first written out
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
    common::FileStat info{};
    if (common::sys::lstat_at(common::sys::k_current_folder, name, &info) == 0)
      see(identity('f', info));
    // The temporary name: the folder, by its identity, and the name but
    // its last character.
    const std::string_view text = name;
    const std::size_t slash = text.rfind('/');
    const std::string_view folder = slash == std::string_view::npos ? "."
                                    : slash == 0                    ? "/"
                                                                    : text.substr(0, slash);
    const std::string_view base = slash == std::string_view::npos ? text : text.substr(slash + 1);
    if (folder != folder_name_) {
      folder_name_ = folder;
      common::FileStat folder_info{};
      folder_key_ = common::sys::stat_name(folder_name_.c_str(), &folder_info) == 0
                        ? identity('t', folder_info)
                        : "t?" + folder_name_;
    }
    see(folder_key_ + '/' + std::string(base.substr(0, base.empty() ? 0 : base.size() - 1)));
    return after;
  }

 private:
  static std::string identity(char kind, const common::FileStat& info) {
    return kind + std::to_string(static_cast<std::uintmax_t>(info.st_dev)) + ':' +
           std::to_string(static_cast<std::uintmax_t>(info.st_ino));
  }

  std::unordered_map<std::string, std::size_t> last_;
  std::string folder_name_ = std::string(1, '\0');  // never a folder's name
  std::string folder_key_;
};

// The rules of a run.
//
// A file, by its place in the list, passes through these states; a seat
// (a mender with its capture, owned by one worker) holds one file from the
// moment it is handed out until it is done:
//
//   handed out  next_ has passed it, and a worker has taken a free seat for
//               it; the worker may wait, asleep, for an earlier file with
//               the same key (after_). The seat, its worker's workspace
//               and the capture are that worker's.
//   started     the worker runs start() without the mutex, its workspace's
//               engine pointed at the seat's capture. Seat, workspace and
//               capture are its own; a full capture waits for the file's
//               turn and then writes straight through (the file holds the
//               turn from then on) or drops its prints (left for the
//               restart).
//   parked      converted before its turn: parked_ holds the seat, under
//               the mutex, and nobody touches it.
//   finishing   turn_ is the file's: whoever took it from parked_, or the
//               worker that converted it, writes out the capture and runs
//               finish() without the mutex. The turn holder alone writes to
//               the standard streams. finish() converts nothing, so the
//               owner's workspace is free for its next file meanwhile.
//   done        turn_ has passed it. The one that finished it releases the
//               mender (a replaced input's close frees its blocks) without
//               the mutex, then gives the seat back to its owner's free
//               list, from which only the owner takes it.
//
// A file left for the restart (at or after restart_) is never finished:
// its worker leaves its seat as it is, and the main thread releases every
// seat once all workers have ended, then converts the files from restart_
// on through the first worker's first seat. A worker ends when nothing is left to
// hand out (next_ >= restart_); what it still holds then is parked, and is
// finished by the turn holders or left for the restart. The file at turn_
// is always in someone's hands (its worker's in start(), or a turn
// holder's, who takes it from parked_ under the same lock that passes the
// turn), so a worker that waits for a turn is always woken.
class Run {
 public:
  explicit Run(const Options& options)
      : options_(options), files_(options.files), restart_(files_.size()) {}

  // Converts every file on up to WORKERS threads. False, with nothing
  // done, where not even one worker can be set up.
  bool mend_all(std::size_t workers) {
    if (!set_up(workers)) return false;
    // Set up before the workers share them.
    (void)common::std_out();
    (void)common::std_err();
    common::set_processors_busy(true);
    for (auto& worker : workers_) {
      // Where the system gives no more threads, those started do the work.
      try {
        threads_.emplace_back([this, &worker] { work(*worker); });
      } catch (const std::system_error&) {
        break;
      } catch (const std::bad_alloc&) {
        break;
      }
    }
    if (threads_.empty()) restart_ = 0;  // none at all: one at a time
    publish_keys(!threads_.empty());
    for (auto& thread : threads_) thread.join();
    common::set_processors_busy(false);
    // Every file before the restart is done; those after it that a worker
    // holds are left with nothing done, then all from the restart on are
    // converted one at a time, straight to the standard streams, through a
    // seat of the first worker. The first of them leaves out what its try
    // has written out already.
    for (auto& worker : workers_) {
      for (auto& seat : worker->seats) seat->mender.release();
    }
    if (restart_ < files_.size()) {
      Worker& worker = *workers_.front();
      Seat& seat = *worker.seats.front();
      const Reports reports = seat.capture.reports();
      worker.out.point_at(reports.out);
      worker.err.point_at(reports.err);
      for (std::size_t i = restart_; i < files_.size(); ++i) {
        seat.capture.write_through_after(i == restart_ ? restart_written_ : 0);
        seat.mender.mend(files_[i]);
      }
    }
    return true;
  }

  // Once mend_all() has ended.
  std::size_t would_change() const {
    std::size_t count = 0;
    for (const auto& worker : workers_) {
      for (const auto& seat : worker->seats) count += seat->mender.would_change();
    }
    return count;
  }

 private:
  struct Worker;

  // A mender with its capture: one file at a time, from its start() until
  // its finish(), which another worker may do.
  struct Seat final : Turn {
    Seat(Run& run, Worker& owner)
        : run(run),
          owner(owner),
          capture(*this),
          mender(run.options_, capture.reports(), owner.workspace) {}
    bool wait_for_turn() override { return run.await_turn(owner, index); }
    Run& run;
    Worker& owner;
    std::size_t index = 0;  // the file it holds
    Capture capture;
    FileMender mender;
  };

  struct Worker {
    explicit Worker(Run& run) : workspace(run.options_.convert, {out, err}) {
      seats.reserve(k_seats);
      free.reserve(k_seats);
      for (std::size_t i = 0; i < k_seats; ++i) {
        seats.push_back(std::make_unique<Seat>(run, *this));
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

  // Everything the workers use is allocated here, as many workers as there
  // is memory for: false where there is none for one.
  bool set_up(std::size_t workers) {
    try {
      after_.resize(files_.size());
      parked_.resize(files_.size(), nullptr);
      threads_.reserve(workers);
      workers_.reserve(workers);
      for (std::size_t i = 0; i < workers; ++i) {
        workers_.push_back(std::make_unique<Worker>(*this));
        for (auto& seat : workers_.back()->seats) seat->mender.share_time_shifts(shifts_);
      }
    } catch (const std::bad_alloc&) {
      // The workers made before the failure go ahead.
    }
    return !workers_.empty();
  }

  // Finds each file's key and hands the files to the workers a batch at a
  // time. Where the keys run out of memory, the files from there on are
  // left for the restart.
  void publish_keys(bool any_workers) {
    Keys keys;
    for (std::size_t i = 0; i < files_.size() && any_workers; ++i) {
      bool keyed = true;
      try {
        after_[i] = keys.after(files_[i], i);
      } catch (const std::bad_alloc&) {
        keyed = false;
      }
      if (!keyed || (i + 1) % k_key_batch == 0 || i + 1 == files_.size()) {
        const std::lock_guard lock(mutex_);
        keyed_ = keyed ? i + 1 : i;
        if (!keyed) {
          restart_at(i);
          return;
        }
        for (auto& worker : workers_) {
          if (!worker->free.empty()) wake(*worker);
        }
      }
    }
  }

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

  // Under the mutex: from INDEX on, one at a time; file INDEX has written
  // out WRITTEN prints already.
  void restart_at(std::size_t index, std::size_t written = 0) {
    if (index < restart_) {
      restart_ = index;
      restart_written_ = written;
    }
    for (auto& worker : workers_) wake(*worker);
  }

  // For a full capture, from the worker converting INDEX.
  bool await_turn(Worker& worker, std::size_t index) {
    std::unique_lock lock(mutex_);
    if (index > 0) {
      worker.waits_for_turn = index - 1;
      sleep(worker, lock, [&] { return restart_ <= index || turn_ >= index; });
      worker.waits_for_turn = k_none;
    }
    return index < restart_;
  }

  void work(Worker& worker) {
    std::unique_lock lock(mutex_);
    for (;;) {
      sleep(worker, lock,
            [&] { return next_ >= restart_ || (next_ < keyed_ && !worker.free.empty()); });
      if (next_ >= restart_) return;
      const std::size_t index = next_++;
      Seat& seat = *worker.free.back();
      worker.free.pop_back();
      seat.index = index;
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
        restart_at(index, seat.capture.written());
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
      turn_ = index + 1;
      for (auto& worker : workers_) {
        if (worker->waits_for_turn < turn_) wake(*worker);
      }
      Seat* next = nullptr;
      if (index + 1 < restart_) std::swap(next, parked_[index + 1]);
      // What finish() left open (a replaced input, whose close frees its
      // blocks) is closed now, outside the turn, and not left to the seat's
      // next file, which may be long in coming.
      lock.unlock();
      seat->mender.release();
      lock.lock();
      // A worker out of seats sleeps until it has a few, to take several
      // files in a row.
      Worker& owner = seat->owner;
      owner.free.push_back(seat);
      if (owner.free.size() >= k_seats_to_wake) wake(owner);
      ++index;
      seat = next;
    }
  }

  const Options& options_;
  const std::vector<const char*>& files_;
  TimeShifts shifts_;  // used in finish() alone, which has the turn
  std::vector<std::unique_ptr<Worker>> workers_;
  std::vector<std::thread> threads_;  // one for each worker that has one

  std::mutex mutex_;
  // Under mutex_:
  std::size_t keyed_ = 0;  // files whose after_ is known
  std::size_t next_ = 0;   // the next file to hand out
  std::size_t turn_ = 0;   // every file before it is done
  std::size_t restart_;    // from this file on, one at a time after the workers
  // The prints that file restart_ has written out in its try.
  std::size_t restart_written_ = 0;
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
    common::FileStat info{};
    if (common::sys::lstat_at(common::sys::k_current_folder, files[i], &info) == 0 &&
        S_ISREG(info.st_mode)) {
      size += static_cast<std::uint64_t>(info.st_size);
    }
  }
  const std::size_t most = size < k_worth_workers * sampled ? k_most_workers_small : workers;
  return std::min({workers, most, files.size()});
}

std::size_t mend_all(const Options& options, std::size_t workers) {
  // Where not even one worker can be set up, one at a time.
  if (workers > 1) {
    Run run(options);
    if (run.mend_all(workers)) return run.would_change();
  }
  FileMender mender(options);
  for (const char* name : options.files) mender.mend(name);
  return mender.would_change();
}

}  // namespace eolmend
