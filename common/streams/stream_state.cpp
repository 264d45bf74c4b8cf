/*
 * Hands out the fixed buffers of named streams and opens files with one of them. open_named()
 * takes a slot before it touches the file, so a used-up pool fails without creating or truncating
 * anything.
 */
#include "common/streams/stream_state.hpp"

#include "common/platform/system.hpp"

#include <array>
#include <cerrno>

namespace common {
namespace {

constexpr int k_pool_slots = 4;
alignas(64) std::array<std::array<std::uint8_t, k_named_buffer_size>, k_pool_slots> g_pool;
std::array<bool, k_pool_slots> g_pool_used{};

}  // namespace

PooledBuffer PooledBuffer::acquire() {
  PooledBuffer buffer;
  for (int i = 0; i < k_pool_slots; ++i) {
    if (!g_pool_used[static_cast<std::size_t>(i)]) {
      g_pool_used[static_cast<std::size_t>(i)] = true;
      buffer.slot_ = i;
      break;
    }
  }
  return buffer;
}

std::uint8_t* PooledBuffer::data() const {
  // The address depends on the slot number alone, so it stays valid when the PooledBuffer is
  // moved.
  return slot_ < 0 ? nullptr : g_pool[static_cast<std::size_t>(static_cast<int>(slot_))].data();
}

int open_named(const char* name, int flags, PooledBuffer& buffer, int& error) {
  buffer = PooledBuffer::acquire();
  if (buffer.empty()) {
    error = EMFILE;
    return -1;
  }
  int fd = -1;
  do {
    fd = sys::open_at(sys::k_current_folder, name, flags | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    error = errno;
    buffer = PooledBuffer();
  }
  return fd;
}

void PooledBuffer::release() {
  // A moved-from or released buffer has slot -1 and frees nothing, so it cannot free a slot that
  // now serves another stream.
  if (slot_ >= 0) g_pool_used[static_cast<std::size_t>(static_cast<int>(slot_))] = false;
  slot_ = -1;
}

}  // namespace common
