// Large buffers taken straight from the operating system, for a whole upload body.
//
// A body as large as the image is filled once and sent once. Heap memory would be zero-filled
// or faulted in one 4 KiB page at a time as it is written (about 10 us each on a virtual
// machine: 50 ms for 20 MiB); pages that the system hands out whole avoid both. Where
// transparent huge pages are on, the buffer is a 2 MiB-aligned mapping asked to use them (one
// fault per 2 MiB); elsewhere the mapping is made present in one call; Windows commits it
// as it is touched.
#pragma once

#include <cstddef>
#include <string_view>

#include "expected.h"

namespace bfs {

// Owns one mapping; released when the object goes. The bytes start as zeros, filled by the
// system as pages are made, never by the program.
class PageBuffer {
 public:
  PageBuffer() = default;

  // A buffer of at least `size` bytes (rounded up to whole pages; capacity() says how many).
  // On failure (address space or memory exhausted): "cannot allocate <size> bytes: <reason>".
  static Expected<PageBuffer> allocate(std::size_t size);

  PageBuffer(PageBuffer&& other) noexcept;
  PageBuffer& operator=(PageBuffer&& other) noexcept;
  PageBuffer(const PageBuffer&) = delete;
  PageBuffer& operator=(const PageBuffer&) = delete;
  ~PageBuffer();

  char* data() { return data_; }
  const char* data() const { return data_; }
  std::size_t capacity() const { return capacity_; }

  // Makes room for at least `size` bytes (no less than capacity()), keeping the bytes already
  // there; the buffer may move. On failure the buffer is left as it was; the error is as for
  // allocate().
  Status grow(std::size_t size);

 private:
  PageBuffer(char* data, std::size_t capacity) : data_(data), capacity_(capacity) {}
  void release() noexcept;

  char* data_ = nullptr;
  std::size_t capacity_ = 0;
};

// How a buffer's pages are made.
enum class PagePolicy {
  kHugePages,  // a 2 MiB-aligned mapping with the huge-page advice
  kPrefault,   // all pages made present when the mapping is made
};

// The policy for the transparent-huge-page mode named in `enabled` (the text of
// /sys/kernel/mm/transparent_hugepage/enabled, the current mode in brackets, e.g.
// "always [madvise] never"): huge pages in "always" and "madvise", else prefaulted.
PagePolicy page_policy_for(std::string_view enabled);

inline constexpr std::size_t kHugePageSize = std::size_t{2} << 20;

// `size` rounded up to a multiple of `unit` (a power of two), or 0 when that does not fit.
std::size_t round_up(std::size_t size, std::size_t unit);

}  // namespace bfs
