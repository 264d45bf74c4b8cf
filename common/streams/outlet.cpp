#include "common/streams/outlet.hpp"

#include <cstring>

namespace common {

int DirectOutlet::ship(std::size_t skip, std::size_t size, std::size_t keep) {
  if (error_ == 0 && skip < size) error_ = target_.write_all(buffer_.subspan(skip, size - skip));
  std::memmove(buffer_.data(), buffer_.data() + size, keep - size);
  return error_;
}

}  // namespace common
