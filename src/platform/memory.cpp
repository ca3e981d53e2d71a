/*
 * Handles the ownership of a page mapping as it moves between buffers, and holds the arithmetic
 * and policy choice that do not depend on the system.
 */
#include "platform/memory.h"

#include <utility>

namespace bfs {

PageBuffer::PageBuffer(PageBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), capacity_(std::exchange(other.capacity_, 0)) {}

PageBuffer& PageBuffer::operator=(PageBuffer&& other) noexcept {
  if (this != &other) {
    // The old mapping must go before its address is overwritten; the self-check above keeps a
    // buffer from freeing its own pages here.
    release();
    data_ = std::exchange(other.data_, nullptr);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

PageBuffer::~PageBuffer() { release(); }

PagePolicy page_policy_for(std::string_view enabled) {
  if (enabled.find("[always]") != std::string_view::npos ||
      enabled.find("[madvise]") != std::string_view::npos) {
    return PagePolicy::kHugePages;
  }
  return PagePolicy::kPrefault;
}

std::size_t round_up(std::size_t size, std::size_t unit) {
  // With size 5000 and unit 4096: 9095 with the low twelve bits cleared is 8192. A sum that wraps
  // ends up below `size` and gives 0.
  std::size_t rounded = (size + (unit - 1)) & ~(unit - 1);
  return rounded < size ? 0 : rounded;
}

}  // namespace bfs
