// Keeps the whole test process on one processor while it lives, where the
// system lets it, so that two threads take turns and either can be stopped
// between any two of its steps; the former set comes back at its end.
// Nothing is pinned in a Windows build of the tests (one_processor_none.cpp).
#pragma once

namespace testsupport {

class OneProcessor {
 public:
  OneProcessor();
  ~OneProcessor();
  OneProcessor(const OneProcessor&) = delete;
  OneProcessor& operator=(const OneProcessor&) = delete;

 private:
  struct Saved;
  Saved* saved_ = nullptr;  // null when nothing was pinned
};

}  // namespace testsupport
