# Shared part of the cross toolchains: Debian's cross compiler for
# `cross_triplet`, libraries from the compiler's own tree and from the
# sysroot that `prepare` fills (EOLTOOLS_CROSS_SYSROOT), programs linked
# against that loader and those libraries so that they start under qemu-user
# (or natively) without anything installed for the target.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${cross_processor})
set(CMAKE_C_COMPILER ${cross_triplet}-gcc)
set(CMAKE_CXX_COMPILER ${cross_triplet}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${cross_multiarch})

# Try-compile projects read this file again and need the sysroot too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES EOLTOOLS_CROSS_SYSROOT)
if(NOT EOLTOOLS_CROSS_SYSROOT)
  message(FATAL_ERROR "EOLTOOLS_CROSS_SYSROOT is not set (make cross sets it)")
endif()
set(CMAKE_FIND_ROOT_PATH ${EOLTOOLS_CROSS_SYSROOT} /usr/${cross_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The target's libraries from the sysroot. Programs find them there, or
# beside themselves ($ORIGIN: a test's copy of a program for an
# unprivileged user, who may not reach the build folder, gets copies of them
# too); DT_RPATH, not RUNPATH, so that it also serves the libraries' own
# dependencies.
set(EOLTOOLS_CROSS_LIBRARY_DIR ${EOLTOOLS_CROSS_SYSROOT}/usr/lib/${cross_multiarch})
set(CMAKE_BUILD_RPATH "\$ORIGIN;${EOLTOOLS_CROSS_LIBRARY_DIR};/usr/${cross_triplet}/lib")
# An installed copy (the install test's) finds them in the same places.
set(CMAKE_INSTALL_RPATH ${CMAKE_BUILD_RPATH})
set(CMAKE_EXE_LINKER_FLAGS_INIT
    "-Wl,--dynamic-linker=/usr/${cross_triplet}/lib/${cross_loader} -Wl,--disable-new-dtags")

if(cross_emulator)
  find_program(emulator_path ${cross_emulator} REQUIRED)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${emulator_path})
  # Emulated, everything takes several times longer.
  set(EOLTOOLS_TEST_TIME_SCALE 10 CACHE STRING "Factor for the tests' time limits")
endif()
