# The native Windows build (64-bit) with Debian's mingw-w64 compilers, the
# posix thread model (std::thread and std::mutex over winpthreads).
# EOLTOOLS_WINDOWS_DIR is the build's Windows folder, which
# cmake/windows/prepare.sh fills: the libraries in its sysroot/, and the
# Wine runner that starts the tests' programs, wine.sh, beside it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(mingw_triplet x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${mingw_triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${mingw_triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${mingw_triplet}-windres)

# Try-compile projects read this file again and need the folder too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES EOLTOOLS_WINDOWS_DIR)
if(NOT EOLTOOLS_WINDOWS_DIR)
  message(FATAL_ERROR "EOLTOOLS_WINDOWS_DIR is not set (make windows sets it)")
endif()
set(CMAKE_FIND_ROOT_PATH ${EOLTOOLS_WINDOWS_DIR}/sysroot /usr/${mingw_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Everything linked in, the compiler's runtime (libstdc++, libgcc,
# winpthreads) too: a program needs nothing beside it but Windows' own DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

# The tests start the programs under Wine, in a prefix inside the build
# folder. The runner finds the prefix beside itself, so it is copied there;
# a change to it re-runs CMake, which copies it again. (prepare.sh builds
# the libraries with an empty emulator, so that Highway runs no program of
# its own.)
if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/wine.sh ${EOLTOOLS_WINDOWS_DIR}/wine.sh COPYONLY)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${EOLTOOLS_WINDOWS_DIR}/wine.sh)
endif()
# The test binaries are listed when ctest starts rather than after each is
# linked, so building needs no Wine, and the listing runs under the one
# Wine server that `make windows-check` keeps for the whole run.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
# Starting a program under Wine takes a tenth of a second or more where
# a native start takes a millisecond; the tests' time limits grow threefold.
set(EOLTOOLS_TEST_TIME_SCALE 3 CACHE STRING "Factor for the tests' time limits")
