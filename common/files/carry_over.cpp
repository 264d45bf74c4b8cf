#include "common/files/carry_over.hpp"

#include <cerrno>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

namespace common {
namespace {

// The attributes a result carries over: the access ACL and the user,
// trusted and security namespaces, but no file capability, which any write
// to the file would clear as well.
bool carried(std::string_view name) {
  if (name == "security.capability") return false;
  return name == "system.posix_acl_access" || name.starts_with("user.") ||
         name.starts_with("trusted.") || name.starts_with("security.");
}

// Reads a list or a value whose size is asked first (SIZE_OF with no
// buffer) into BYTES: 0 or the error number. It may grow in between.
template <typename Read>
int read_sized(std::vector<char>& bytes, Read read) {
  for (;;) {
    std::ptrdiff_t n = read(nullptr, 0);
    if (n < 0) return errno;
    bytes.resize(static_cast<std::size_t>(n));
    if (n == 0) return 0;
    n = read(bytes.data(), bytes.size());
    if (n >= 0) {
      bytes.resize(static_cast<std::size_t>(n));
      return 0;
    }
    if (errno != ERANGE) return errno;
  }
}

// The attribute names of FD, each ending in NUL; none where the file
// system keeps none.
int names_of(int fd, std::vector<char>& names) {
  const int error = read_sized(
      names, [fd](char* buffer, std::size_t size) { return sys::list_xattrs(fd, buffer, size); });
  if (error == ENOTSUP) names.clear();
  return error == ENOTSUP ? 0 : error;
}

int value_of(int fd, const char* name, std::vector<char>& value) {
  return read_sized(value, [fd, name](char* buffer, std::size_t size) {
    return sys::get_xattr(fd, name, buffer, size);
  });
}

bool listed(const std::vector<char>& names, std::string_view name) {
  for (std::size_t at = 0; at < names.size(); at += std::strlen(names.data() + at) + 1) {
    if (name == names.data() + at) return true;
  }
  return false;
}

int copy_all(FileOps& ops, int from, int to) {
  std::vector<char> from_names;
  std::vector<char> to_names;
  if (const int error = names_of(from, from_names); error != 0) return error;
  if (const int error = names_of(to, to_names); error != 0) return error;
  std::vector<char> value;
  std::vector<char> present;
  for (std::size_t at = 0; at < from_names.size(); at += std::strlen(from_names.data() + at) + 1) {
    const char* name = from_names.data() + at;
    if (!carried(name)) continue;
    if (const int error = value_of(from, name, value); error == ENODATA) {
      continue;  // removed meanwhile
    } else if (error != 0) {
      return error;
    }
    // A value the new file already has (a security label, say) is left as
    // it is: setting it may need rights that keeping it does not.
    if (listed(to_names, name) && value_of(to, name, present) == 0 && present == value) continue;
    if (ops.set_xattr(to, name, value.data(), value.size()) != 0) return errno;
  }
  for (std::size_t at = 0; at < to_names.size(); at += std::strlen(to_names.data() + at) + 1) {
    const char* name = to_names.data() + at;
    if (!carried(name) || listed(from_names, name)) continue;
    if (sys::remove_xattr(to, name) != 0 && errno != ENODATA) return errno;
  }
  return 0;
}

}  // namespace

int copy_xattrs(FileOps& ops, int from, int to) {
  try {
    return copy_all(ops, from, to);
  } catch (const std::bad_alloc&) {
    return ENOMEM;
  }
}

}  // namespace common
