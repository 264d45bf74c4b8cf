// The writer thread's hand-over under stress: many small shipments, a sink
// whose writes take random short times, both threads sharing one processor
// where the system lets them, so that either can be stopped between any two
// of its steps. A lost wake-up shows as a run that never ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "common/streams/piped_outlet.hpp"
#include "tests/support/one_processor.hpp"

namespace {

class SlowSink final : public common::ByteSink {
 public:
  int write_all(std::span<const std::uint8_t> bytes) override {
    data.insert(data.end(), bytes.begin(), bytes.end());
    // Some writes end at once, some after a pause or a yield.
    const unsigned pick = rng_() % 8;
    if (pick == 0) std::this_thread::yield();
    for (unsigned i = 0; i < (pick == 1 ? rng_() % 2000 : 0); ++i) asm volatile("");
    return 0;
  }
  std::vector<std::uint8_t> data;

 private:
  std::minstd_rand rng_{7};
};

TEST(PipedOutlet, EveryShipmentArrivesInOrderUnderStress) {
  const testsupport::OneProcessor pinned;
  std::minstd_rand rng(11);
  for (int round = 0; round < 20; ++round) {
    SlowSink sink;
    std::vector<std::uint8_t> expected;
    {
      const std::size_t size = 64 + rng() % 4096;
      common::PipedOutlet outlet(sink, size);
      ASSERT_TRUE(outlet.started());
      std::uint8_t next = 0;
      for (int shipment = 0; shipment < 5000; ++shipment) {
        const std::span<std::uint8_t> buffer = outlet.buffer();
        const std::size_t length = 1 + rng() % buffer.size();
        for (std::size_t i = 0; i < length; ++i) buffer[i] = next++;
        expected.insert(expected.end(), buffer.begin(), buffer.begin() + length);
        ASSERT_EQ(0, outlet.ship(0, length, length));
        if (rng() % 64 == 0) {
          ASSERT_EQ(0, outlet.drain());
        }
      }
      ASSERT_EQ(0, outlet.drain());
    }
    ASSERT_EQ(expected, sink.data) << "round " << round;
  }
}

// A sink whose first write holds until the test lets it go, and which takes
// the bytes only as each write ends: a slot changed under a write shows.
// (A mutex and a condition variable, not std::atomic_flag::wait: GCC 12's
// libstdc++ for mingw-w64 can lose that wake-up.)
class HeldSink final : public common::ByteSink {
 public:
  int write_all(std::span<const std::uint8_t> bytes) override {
    if (writes_begun_++ == 0) {
      std::unique_lock lock(mutex_);
      held_ = true;
      changed_.notify_all();
      changed_.wait(lock, [&] { return released_; });
    }
    data.insert(data.end(), bytes.begin(), bytes.end());
    writes_ended.fetch_add(1);
    return 0;
  }
  void wait_until_held() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return held_; });
  }
  void release() {
    const std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  std::atomic<int> writes_ended{0};
  std::vector<std::uint8_t> data;

 private:
  int writes_begun_ = 0;  // the writer thread's
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  bool released_ = false;
};

// The ring full: the writer held in the first shipment, two more waiting,
// the engine filling the fourth slot. The next shipment goes into the
// first slot, so ship() may give it back only once that write has ended,
// bytes carried over included.
TEST(PipedOutlet, AFullRingWaitsForTheWriteInTheSlotItReuses) {
  constexpr std::size_t size = 4096;
  constexpr std::size_t carried = 100;
  HeldSink sink;
  std::vector<std::uint8_t> expected;
  {
    common::PipedOutlet outlet(sink, size);
    ASSERT_TRUE(outlet.started());
    std::set<const std::uint8_t*> slots;
    const auto fill = [&](std::size_t from, std::uint8_t value) {
      const std::span<std::uint8_t> buffer = outlet.buffer();
      slots.insert(buffer.data());
      std::fill(buffer.begin() + from, buffer.end(), value);
    };
    const auto ship = [&](std::size_t length) {
      const std::span<std::uint8_t> buffer = outlet.buffer();
      expected.insert(expected.end(), buffer.begin(), buffer.begin() + length);
      return outlet.ship(0, length, size);
    };
    fill(0, 'a');
    const std::uint8_t* const first = outlet.buffer().data();
    ASSERT_EQ(0, ship(size));
    sink.wait_until_held();
    fill(0, 'b');
    ASSERT_EQ(0, ship(size));
    fill(0, 'c');
    ASSERT_EQ(0, ship(size));
    fill(0, 'd');
    EXPECT_EQ(4u, slots.size()) << "every slot lent while the first is written";

    sink.release();
    ASSERT_EQ(0, ship(size - carried));
    EXPECT_GE(sink.writes_ended.load(), 1);
    const std::span<std::uint8_t> buffer = outlet.buffer();
    EXPECT_EQ(first, buffer.data());
    EXPECT_EQ(std::vector<std::uint8_t>(carried, 'd'),
              std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + carried));
    fill(carried, 'e');
    ASSERT_EQ(0, ship(size));
    ASSERT_EQ(0, outlet.drain());
  }
  EXPECT_EQ(expected, sink.data);
}

}  // namespace
