// Which platform the programs under test are built for, as the build tells
// the tests (EOLTOOLS_TEST_WINDOWS, 0 or 1, set in tests/CMakeLists.txt):
// 1 in a Windows build of the tests and in a Linux build whose black-box
// tests start the Windows programs under Wine. Tests ask this header, never
// the compiler's own platform macros.
#pragma once

#include <gtest/gtest.h>

#ifndef EOLTOOLS_TEST_WINDOWS
#error "EOLTOOLS_TEST_WINDOWS comes from tests/CMakeLists.txt"
#endif

namespace test_platform {

// The programs (or, in a Windows build, the tests themselves) are Windows programs.
inline constexpr bool k_windows = EOLTOOLS_TEST_WINDOWS != 0;

}  // namespace test_platform

// Ends the current test as skipped when the programs are Windows programs,
// with REASON (something streamable) as the note ctest shows.
#define SKIP_ON_WINDOWS(reason)                   \
  do {                                            \
    if (test_platform::k_windows) {               \
      GTEST_SKIP() << "on Windows: " << reason;   \
    }                                             \
  } while (false)
