#include <windows.h>

#include <cstring>
#include <string>

#include "platform/memory.h"
#include "platform/windows_error_text.h"

namespace bfs {
namespace {

constexpr std::size_t kPageSize = 4096;

Error allocation_failure(std::size_t size, unsigned long error_code) {
  return Error{"allocate " + std::to_string(size) + " bytes: " + windows_error_text(error_code)};
}

}  // namespace

// Committed memory: the pages are made, zero-filled by the system, as they are first touched.
Expected<PageBuffer> PageBuffer::allocate(std::size_t size) {
  std::size_t length = round_up(size == 0 ? 1 : size, kPageSize);
  if (length == 0) return allocation_failure(size, ERROR_NOT_ENOUGH_MEMORY);
  void* data = VirtualAlloc(nullptr, length, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (data == nullptr) return allocation_failure(size, GetLastError());
  return PageBuffer(static_cast<char*>(data), length);
}

// Windows cannot move pages to a larger range: a new buffer, and the bytes copied over.
Status PageBuffer::grow(std::size_t size) {
  if (size <= capacity_) return ok();
  Expected<PageBuffer> larger = allocate(size);
  if (!larger) return Error{larger.error()};
  if (capacity_ > 0) std::memcpy(larger->data(), data_, capacity_);
  *this = std::move(*larger);
  return ok();
}

void PageBuffer::release() noexcept {
  if (data_ != nullptr) VirtualFree(data_, 0, MEM_RELEASE);
  data_ = nullptr;
  capacity_ = 0;
}

}  // namespace bfs
