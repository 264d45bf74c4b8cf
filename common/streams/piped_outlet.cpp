#include "common/streams/piped_outlet.hpp"

#include <cstring>

#include "common/platform/system.hpp"

namespace common {
namespace {

constexpr int k_spins = 4000;

inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

alignas(4096)
    std::array<std::array<std::uint8_t, PipedOutlet::k_slot_size>, PipedOutlet::k_slots> g_ring;
std::atomic<bool> g_ring_used{false};

// Sleeps while WORD holds VALUE (or until woken), after a short spin: a
// write of a slot takes some microseconds, a sleep and a wake-up as many.
void futex_wait(std::atomic<std::uint32_t>& word, std::uint32_t value) {
  for (int i = 0; i < k_spins; ++i) {
    if (word.load(std::memory_order_relaxed) != value) return;
    relax();
  }
  sys::wait_on(reinterpret_cast<const std::uint32_t*>(&word), value);
}

void futex_wake(std::atomic<std::uint32_t>& word) {
  sys::wake_one(reinterpret_cast<const std::uint32_t*>(&word));
}

}  // namespace

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));

// The length that tells the writer to end.
constexpr std::size_t k_end = static_cast<std::size_t>(-1);

PipedOutlet::PipedOutlet(ByteSink& target, std::size_t size)
    : Outlet(std::span<std::uint8_t>(g_ring[0]).first(size)), target_(target), size_(size) {
  if (size > k_slot_size || g_ring_used.exchange(true)) return;
  // The signals that end a program reach the engine's thread, never the
  // writer: their handler removes the live temporary files, and one that
  // comes while a file is being created is left to the thread creating it
  // (common/files/live_files.cpp). A broken pipe, a file-size limit and the
  // faults stay with the thread that meets them, as they would on one thread.
  started_ = sys::start_quiet_thread(&PipedOutlet::writer_main, this, thread_);
  if (!started_) g_ring_used = false;
}

PipedOutlet::~PipedOutlet() {
  if (!started_) return;
  const std::uint32_t shipped = shipped_.load(std::memory_order_relaxed);
  lengths_[shipped % k_slots] = k_end;
  shipped_.store(shipped + 1);
  if (writer_sleeps_.load()) futex_wake(shipped_);
  sys::join_thread(thread_);
  g_ring_used = false;
}

void* PipedOutlet::writer_main(void* self) {
  static_cast<PipedOutlet*>(self)->write_shipped();
  return nullptr;
}

void PipedOutlet::write_shipped() {
  for (std::uint32_t next = 0;; ++next) {
    while (shipped_.load() == next) {
      writer_sleeps_.store(true);
      // Looked at again after saying so: a shipment from before is seen
      // here, one from after wakes the writer.
      if (shipped_.load() == next) futex_wait(shipped_, next);
      writer_sleeps_.store(false);
    }
    const std::size_t slot = next % k_slots;
    const std::size_t length = lengths_[slot];
    if (length == k_end) return;
    // After a failed write nothing more is written: what the file holds
    // ends where a single thread's writes would have stopped.
    if (error_.load(std::memory_order_relaxed) == 0) {
      const int error = target_.write_all({g_ring[slot].data() + starts_[slot], length});
      if (error != 0) error_.store(error, std::memory_order_release);
    }
    written_.store(next + 1);
    // The engine's wish is read here, never cleared (see the header).
    const int wants = engine_wants_.load();
    if (wants >= 0 && shipped_.load() - (next + 1) <= static_cast<std::uint32_t>(wants)) {
      futex_wake(written_);
    }
  }
}

void PipedOutlet::wait_for_writer(std::uint32_t in_flight) {
  const std::uint32_t shipped = shipped_.load();
  for (std::uint32_t written = written_.load(); shipped - written > in_flight;
       written = written_.load()) {
    // Woken with two slots free when one is wanted.
    engine_wants_.store(static_cast<int>(in_flight == 0 ? 0 : in_flight - 1));
    if (written_.load() == written) futex_wait(written_, written);
    engine_wants_.store(-1);
  }
}

int PipedOutlet::ship(std::size_t skip, std::size_t size, std::size_t keep) {
  const std::uint32_t shipped = shipped_.load(std::memory_order_relaxed);
  std::uint8_t* const current = g_ring[shipped % k_slots].data();
  if (skip >= size || error_.load(std::memory_order_acquire) != 0) {
    std::memmove(current, current + size, keep - size);
    return error_.load(std::memory_order_acquire);
  }
  starts_[shipped % k_slots] = skip;
  lengths_[shipped % k_slots] = size - skip;
  shipped_.store(shipped + 1);
  if (writer_sleeps_.load()) futex_wake(shipped_);
  // Shipment shipped + 1 goes into the slot that held shipment
  // shipped + 1 - k_slots. That one is written once at most k_slots - 1
  // shipments are in flight, and those hold the other slots.
  wait_for_writer(k_slots - 1);
  std::uint8_t* const next = g_ring[(shipped + 1) % k_slots].data();
  // The writer reads only the first SIZE bytes of the slot it was given.
  std::memcpy(next, current + size, keep - size);
  buffer_ = {next, size_};
  return error_.load(std::memory_order_acquire);
}

int PipedOutlet::drain() {
  wait_for_writer(0);
  return error_.load(std::memory_order_acquire);
}

}  // namespace common
