// Where a buffered writer's bytes leave it: the outlet lends the buffer to
// fill and writes the bytes shipped from it to its target, in the order
// shipped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "common/streams/io.hpp"

namespace common {

class Outlet {
 public:
  // The buffer to fill now; ship() may lend another one of the same size.
  std::span<std::uint8_t> buffer() const { return buffer_; }
  // Writes the bytes from SKIP to SIZE of buffer(); the bytes from SIZE to
  // KEEP stand at the start of buffer() afterwards. Gives 0, or the error
  // number of this or an earlier write, after which the outlet stays failed
  // and writes nothing more.
  virtual int ship(std::size_t skip, std::size_t size, std::size_t keep) = 0;
  // Gives once every byte shipped so far is written: 0 or the error number.
  virtual int drain() = 0;

 protected:
  explicit Outlet(std::span<std::uint8_t> buffer) : buffer_(buffer) {}
  ~Outlet() = default;
  std::span<std::uint8_t> buffer_;
};

// Writes each shipment into TARGET at once.
class DirectOutlet final : public Outlet {
 public:
  DirectOutlet(std::span<std::uint8_t> buffer, ByteSink& target)
      : Outlet(buffer), target_(target) {}
  int ship(std::size_t skip, std::size_t size, std::size_t keep) override;
  int drain() override { return error_; }

 private:
  ByteSink& target_;
  int error_ = 0;
};

}  // namespace common
