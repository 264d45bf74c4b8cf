// Small file-system questions shared by the programs.
#pragma once

#include "common/platform/system.hpp"

namespace common {

// True when ONE and OTHER describe one file (same device and inode).
bool same_inode(const sys::FileStat& one, const sys::FileStat& other);

// True when NAME exists and is the regular file open on FD (same device and
// inode), however NAME spells it.
bool names_regular_file(const char* name, int fd);

// True when FIRST and SECOND are open on one regular file.
bool same_regular_file(int first, int second);

}  // namespace common
