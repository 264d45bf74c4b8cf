// Which platform the programs under test are built for, as the build tells
// the tests (EOLTOOLS_TEST_WINDOWS, 0 or 1, set in tests/CMakeLists.txt):
// 1 in a Windows build of the tests and in a Linux build whose black-box
// tests start the Windows programs under Wine. Tests ask this header, never
// the compiler's own platform macros.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#ifndef EOLTOOLS_TEST_WINDOWS
#error "EOLTOOLS_TEST_WINDOWS comes from tests/CMakeLists.txt"
#endif

namespace test_platform {

// The programs (or, in a Windows build, the tests themselves) are Windows programs.
inline constexpr bool k_windows = EOLTOOLS_TEST_WINDOWS != 0;

// The programs run on an emulated processor (qemu-user), some hundred times
// slower at moving bytes than the machine itself.
inline constexpr bool k_emulated = EOLTOOLS_TEST_EMULATED != 0;

}  // namespace test_platform

// Ends the current test as skipped when the programs are Windows programs,
// with REASON (something streamable) as the note ctest shows.
#define SKIP_ON_WINDOWS(reason)                 \
  do {                                          \
    if (test_platform::k_windows) {             \
      GTEST_SKIP() << "on Windows: " << reason; \
    }                                           \
  } while (false)

// Ends the current test as skipped on an emulated processor, with REASON.
#define SKIP_WHEN_EMULATED(reason)                            \
  do {                                                        \
    if (test_platform::k_emulated) {                          \
      GTEST_SKIP() << "on an emulated processor: " << reason; \
    }                                                         \
  } while (false)

namespace test_platform {

// The null device by the name the programs' platform gives it.
inline const char* const k_null_device = k_windows ? "NUL" : "/dev/null";

// Whether a case that rests on POSIX (REASON) runs here; where it does not,
// the note says which case of the test was left out and why, and the rest
// of the test goes on.
inline bool runs_here(const std::string& what, const std::string& reason) {
  if (!k_windows) return true;
  std::printf("[ left out ] %s: on Windows: %s\n", what.c_str(), reason.c_str());
  return false;
}

}  // namespace test_platform
