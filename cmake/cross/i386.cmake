# Runs natively on an x86-64 kernel.
set(cross_processor i686)
set(cross_triplet i686-linux-gnu)
set(cross_multiarch i386-linux-gnu)
set(cross_loader ld-linux.so.2)
set(cross_emulator "")
include(${CMAKE_CURRENT_LIST_DIR}/toolchain.cmake)
