// An outlet whose writes run on a thread of their own, beside the engine
// that fills the buffers: a small fixed ring of them, written out in the
// order shipped.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "common/platform/system.hpp"
#include "common/streams/outlet.hpp"

namespace common {

// True where a writer thread pays for input of INPUT_SIZE bytes (-1 when
// unknown): a large input, more than one processor to run on, and no
// threads of the program's own that keep them busy (see below).
bool writer_thread_pays(std::int64_t input_size);

// Says whether the program keeps the processors busy with threads of its
// own (several files converted at once), where a writer thread beside each
// only competes with them: none pays while BUSY holds.
void set_processors_busy(bool busy);

class PipedOutlet final : public Outlet {
 public:
  static constexpr std::size_t k_slots = 4;
  static constexpr std::size_t k_slot_size = 96 * 1024;

  // Lends buffers of SIZE bytes (at most k_slot_size) and writes them into
  // TARGET, which only the writer thread touches until drain() has given.
  // One outlet at a time: started() is false when another one runs, or when
  // no thread could be started, and then nothing may be shipped.
  PipedOutlet(ByteSink& target, std::size_t size);
  PipedOutlet(const PipedOutlet&) = delete;
  PipedOutlet& operator=(const PipedOutlet&) = delete;
  // Writes out what was shipped and ends the thread.
  ~PipedOutlet();

  bool started() const { return started_; }
  // Gives at once: the error of a write that has failed by now, else 0.
  int ship(std::size_t skip, std::size_t size, std::size_t keep) override;
  int drain() override;

 private:
  static void* writer_main(void* self);
  void write_shipped();
  // Sleeps until fewer than IN_FLIGHT + 1 shipments are in flight.
  void wait_for_writer(std::uint32_t in_flight);

  // Slot N % k_slots holds shipment N. Shipments [written_, shipped_) wait
  // for the writer or are being written; the one at shipped_ is being
  // filled, in the slot of shipment shipped_ - k_slots, once that one is
  // written: at most k_slots - 1 are in flight beside it.
  ByteSink& target_;
  std::size_t size_;
  bool started_ = false;
  sys::ThreadHandle thread_{};
  std::array<std::size_t, k_slots> starts_{};
  std::array<std::size_t, k_slots> lengths_{};
  std::atomic<std::uint32_t> shipped_{0};
  std::atomic<std::uint32_t> written_{0};
  std::atomic<int> error_{0};
  // Who sleeps, and for what: the writer for a shipment, the engine until
  // no more than engine_wants_ shipments are in flight (-1: awake). Each
  // flag is set and cleared by its sleeper alone and only read by the other
  // side: a flag the waker cleared could be one the sleeper had just set for
  // its next sleep, which then no one would end. The engine is woken with
  // two slots free, not one, so that it sleeps less often.
  std::atomic<bool> writer_sleeps_{false};
  std::atomic<int> engine_wants_{-1};
};

}  // namespace common
