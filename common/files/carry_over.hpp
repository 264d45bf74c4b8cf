// What a result takes over from the file it replaces beyond its bytes: the
// ACL and extended attributes.
#pragma once

#include "common/files/file_ops.hpp"

namespace common {

// Gives TO the carried attributes of FROM (the access ACL and the user,
// trusted and security namespaces, but no file capability), and takes from
// TO those FROM lacks (such as an ACL inherited from the folder): 0 or the
// error number; ENOMEM where the lists and values find no memory.
int copy_xattrs(FileOps& ops, int from, int to);

}  // namespace common
