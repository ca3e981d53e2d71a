#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "platform/memory.h"
#include "platform/system_error_text.h"

namespace bfs {
namespace {

constexpr std::size_t kPageSize = 4096;  // the unit of a prefaulted mapping

// Read once per run, when the first buffer is made.
PagePolicy current_policy() {
  static const PagePolicy policy = [] {
    char text[128] = {};
    int fd = ::open("/sys/kernel/mm/transparent_hugepage/enabled", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return page_policy_for("");
    ssize_t got = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    return page_policy_for(std::string_view(text, got > 0 ? static_cast<std::size_t>(got) : 0));
  }();
  return policy;
}

std::size_t unit_of(PagePolicy policy) {
  return policy == PagePolicy::kHugePages ? kHugePageSize : kPageSize;
}

Error allocation_failure(std::size_t size, int error_number) {
  return Error{"allocate " + std::to_string(size) + " bytes: " + errno_text(error_number)};
}

// `length` bytes at a multiple of 2 MiB, advised to be backed by huge pages: the mapping is
// made 2 MiB longer and the unaligned ends are given back.
char* map_huge(std::size_t length) {
  std::size_t mapped = length + kHugePageSize;
  if (mapped < length) {
    errno = ENOMEM;
    return nullptr;
  }
  void* base = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) return nullptr;
  auto start = reinterpret_cast<std::uintptr_t>(base);
  std::uintptr_t aligned = (start + kHugePageSize - 1) & ~std::uintptr_t{kHugePageSize - 1};
  if (aligned > start) ::munmap(base, aligned - start);
  std::size_t after = start + mapped - (aligned + length);
  if (after > 0) ::munmap(reinterpret_cast<void*>(aligned + length), after);
  char* data = reinterpret_cast<char*>(aligned);
  ::madvise(data, length, MADV_HUGEPAGE);  // only advice: without it, plain pages
  return data;
}

char* map_prefaulted(std::size_t length) {
  void* data = ::mmap(nullptr, length, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
  return data == MAP_FAILED ? nullptr : static_cast<char*>(data);
}

}  // namespace

Expected<PageBuffer> PageBuffer::allocate(std::size_t size) {
  PagePolicy policy = current_policy();
  std::size_t length = round_up(size == 0 ? 1 : size, unit_of(policy));
  if (length == 0) return allocation_failure(size, ENOMEM);
  char* data = policy == PagePolicy::kHugePages ? map_huge(length) : map_prefaulted(length);
  if (data == nullptr) return allocation_failure(size, errno);
  return PageBuffer(data, length);
}

Status PageBuffer::grow(std::size_t size) {
  if (size <= capacity_) return ok();
  PagePolicy policy = current_policy();
  std::size_t length = round_up(size, unit_of(policy));
  if (length == 0) return allocation_failure(size, ENOMEM);
  if (data_ == nullptr) {
    Expected<PageBuffer> fresh = allocate(length);
    if (!fresh) return Error{fresh.error()};
    *this = std::move(*fresh);
    return ok();
  }
  // The pages move without being copied; the new ones are made as they are touched.
  void* moved = ::mremap(data_, capacity_, length, MREMAP_MAYMOVE);
  if (moved == MAP_FAILED) return allocation_failure(size, errno);
  data_ = static_cast<char*>(moved);
  capacity_ = length;
  return ok();
}

void PageBuffer::release() noexcept {
  if (data_ != nullptr) ::munmap(data_, capacity_);
  data_ = nullptr;
  capacity_ = 0;
}

}  // namespace bfs
