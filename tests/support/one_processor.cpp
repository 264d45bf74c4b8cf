/*
 * Narrows the calling thread's affinity to the lowest processor it is allowed, and puts the saved
 * mask back on destruction.
 */
#include "tests/support/one_processor.hpp"

#include <sched.h>

namespace testsupport {

struct OneProcessor::Saved {
  cpu_set_t before;
};

OneProcessor::OneProcessor() {
  Saved* saved = new Saved;
  if (sched_getaffinity(0, sizeof saved->before, &saved->before) != 0) {
    delete saved;
    return;
  }
  cpu_set_t one;
  CPU_ZERO(&one);
  // With processors 2 and 5 allowed, this picks 2.
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &saved->before)) {
      CPU_SET(cpu, &one);
      break;
    }
  }
  // Threads this one starts afterwards inherit the mask.
  sched_setaffinity(0, sizeof one, &one);
  saved_ = saved;
}

OneProcessor::~OneProcessor() {
  if (saved_ == nullptr) return;
  sched_setaffinity(0, sizeof saved_->before, &saved_->before);
  delete saved_;
}

}  // namespace testsupport
