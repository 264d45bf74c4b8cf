// Where a writer thread pays. Kept apart so that the tests can link the
// programs with a policy that never or always starts one (0 or 2 in
// EOLTOOLS_WRITER_THREAD) and compare what they do.
#include <atomic>

#include "common/platform/system.hpp"
#include "common/streams/piped_outlet.hpp"

#ifndef EOLTOOLS_WRITER_THREAD
#define EOLTOOLS_WRITER_THREAD 1
#endif

namespace common {
namespace {

// Below this much input the thread's start costs more than it saves.
constexpr std::int64_t k_worth_a_thread = std::int64_t{1} << 20;

std::atomic<bool> g_processors_busy{false};

}  // namespace

bool writer_thread_pays(std::int64_t input_size) {
  if (EOLTOOLS_WRITER_THREAD == 0) return false;
  if (EOLTOOLS_WRITER_THREAD == 2) return true;
  static const bool several = sys::usable_processors() > 1;
  return several && input_size >= k_worth_a_thread &&
         !g_processors_busy.load(std::memory_order_relaxed);
}

void set_processors_busy(bool busy) { g_processors_busy.store(busy, std::memory_order_relaxed); }

}  // namespace common
