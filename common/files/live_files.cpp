#include "common/files/live_files.hpp"

#include <array>
#include <atomic>

namespace common {
namespace {

// The live temporary files, one slot for each file being created or
// written, for the signal handler. A slot is claimed as "being created"
// before the file comes into being, and marked live once its identity is
// known; the handler removes every live file whose name still gives it.
// A signal that comes while a file is being created is left to the thread
// creating it, which ends the process once the file is live (or not made),
// so that the handler knows of every file this process has created.
enum Mark : int { k_free = 0, k_creating = 1, k_live = 2 };
struct LiveSlot {
  std::atomic<int> mark{k_free};
  std::atomic<int> dir{sys::k_current_folder};  // the folder the name is looked up in
  std::atomic<const char*> name{nullptr};
  std::atomic<sys::DeviceId> dev{0};
  std::atomic<sys::InodeId> ino{0};
};
std::array<LiveSlot, k_most_live_files> g_live;
// The signal that is ending the process, or 0.
std::atomic<int> g_ending{0};

void remove_live_and_end(int signal_number) {
  for (LiveSlot& slot : g_live) {
    if (slot.mark.load() != k_live) continue;
    const char* name = slot.name.load();
    const int dir = slot.dir.load();
    sys::FileStat info{};
    if (name != nullptr && sys::lstat_at(dir, name, &info) == 0 && info.st_dev == slot.dev.load() &&
        info.st_ino == slot.ino.load()) {
      sys::remove_at(dir, name);
    }
  }
  sys::end_by(signal_number);
}

void remove_and_end(int signal_number) {
  g_ending.store(signal_number);
  for (const LiveSlot& slot : g_live) {
    if (slot.mark.load() == k_creating) return;  // that thread ends the process
  }
  remove_live_and_end(signal_number);
}

// After a file's creation has ended: a signal that came meanwhile ends the
// process now, unless another thread is still creating one. That thread
// ends it once its file is known too; this one waits for the end, so that
// it starts nothing more (ended here, the other's new file would be left).
void end_if_signalled() {
  const int signal_number = g_ending.load();
  if (signal_number == 0) return;
  for (const LiveSlot& slot : g_live) {
    if (slot.mark.load() == k_creating) {
      sys::wait_for_end();
    }
  }
  remove_live_and_end(signal_number);
}

}  // namespace

int claim_live_slot(int dir, const char* name) {
  for (std::size_t i = 0; i < g_live.size(); ++i) {
    int expected = k_free;
    if (g_live[i].mark.compare_exchange_strong(expected, k_creating)) {
      g_live[i].dir.store(dir);
      g_live[i].name.store(name);
      if (g_ending.load() != 0) {
        // Signalled: nothing is created, and the slot says so before the
        // process ends.
        g_live[i].name.store(nullptr);
        g_live[i].mark.store(k_free);
        end_if_signalled();
      }
      return static_cast<int>(i);
    }
  }
  return -1;
}

void mark_live(int slot, sys::DeviceId device, sys::InodeId inode) {
  LiveSlot& live = g_live[static_cast<std::size_t>(slot)];
  live.dev.store(device);
  live.ino.store(inode);
  live.mark.store(k_live);
}

void free_live_slot(int slot) {
  LiveSlot& live = g_live[static_cast<std::size_t>(slot)];
  live.mark.store(k_free);
  live.name.store(nullptr);
}

void end_if_interrupted() { end_if_signalled(); }

void remove_temporary_file_on_signals() { sys::on_interruption(remove_and_end); }

bool ending_by_signal() { return g_ending.load() != 0; }

void stop_if_ending() {
  if (!ending_by_signal()) return;
  sys::wait_for_end();
}

}  // namespace common
