/*
 * Checks the page-level memory helpers: how the kernel's huge page setting picks a policy, how
 * sizes round up to a unit, and how a PageBuffer is allocated, grown and moved. The buffer tests
 * write bytes, grow, then read them back, so lost content shows. Sizes that cannot be held must
 * come back as error values, and a failed grow must leave the existing buffer usable.
 */
#include "platform/memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace bfs {
namespace {

TEST(MemoryTest, PagePolicyFollowsTheHugePageMode) {
  struct Case {
    const char* enabled;
    PagePolicy policy;
  };
  // The brackets mark the mode in force and they decide: "madvise" without them gives kPrefault,
  // just as an empty text does.
  const Case cases[] = {
      {"always [madvise] never\n", PagePolicy::kHugePages},
      {"[always] madvise never\n", PagePolicy::kHugePages},
      {"always madvise [never]\n", PagePolicy::kPrefault},
      {"", PagePolicy::kPrefault},  // no such file: a kernel without huge pages
      {"madvise", PagePolicy::kPrefault},
  };
  for (const Case& c : cases) EXPECT_EQ(page_policy_for(c.enabled), c.policy) << c.enabled;
}

TEST(MemoryTest, RoundUp) {
  constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();
  struct Case {
    std::size_t size, unit, rounded;
  };
  // A result of 0 for a nonzero size means overflow: the next multiple of 4096 above kMax - 10
  // would be kMax + 1.
  const Case cases[] = {
      {0, 4096, 0},
      {1, 4096, 4096},
      {4096, 4096, 4096},
      {4097, 4096, 8192},
      {1, kHugePageSize, kHugePageSize},
      {kHugePageSize + 1, kHugePageSize, 2 * kHugePageSize},
      {kMax - 10, 4096, 0},  // does not fit
  };
  for (const Case& c : cases) EXPECT_EQ(round_up(c.size, c.unit), c.rounded) << c.size;
}

TEST(MemoryTest, GrowingKeepsTheBytes) {
  Expected<PageBuffer> buffer = PageBuffer::allocate(10000);
  ASSERT_TRUE(buffer) << buffer.error();
  ASSERT_GE(buffer->capacity(), 10000u);
  // The capacity may exceed the 10000 asked for, so all of it is filled, and one byte more than it
  // forces real growth.
  std::size_t first = buffer->capacity();
  for (std::size_t i = 0; i < first; ++i) buffer->data()[i] = static_cast<char>(i * 7);

  ASSERT_TRUE(buffer->grow(first + 1));
  ASSERT_GT(buffer->capacity(), first);
  buffer->data()[buffer->capacity() - 1] = 'z';  // the new room can be written
  for (std::size_t i = 0; i < first; ++i) {
    ASSERT_EQ(buffer->data()[i], static_cast<char>(i * 7)) << i;
  }
  std::size_t capacity = buffer->capacity();
  ASSERT_TRUE(buffer->grow(1));  // never smaller
  EXPECT_EQ(buffer->capacity(), capacity);

  PageBuffer moved = std::move(*buffer);
  EXPECT_EQ(moved.capacity(), capacity);
  // The source gives up its memory, leaving `moved` as the one owner.
  EXPECT_EQ(buffer->data(), nullptr);
  EXPECT_EQ(buffer->capacity(), 0u);
}

TEST(MemoryTest, EmptyBufferGrows) {
  PageBuffer buffer;
  ASSERT_TRUE(buffer.grow(3));
  EXPECT_GE(buffer.capacity(), 3u);
}

TEST(MemoryTest, SizesThatCannotBeHeldFailAsValues) {
  const std::size_t sizes[] = {std::numeric_limits<std::size_t>::max(),
                               std::size_t{1} << 62};  // past the address space
  for (std::size_t size : sizes) {
    Expected<PageBuffer> buffer = PageBuffer::allocate(size);
    ASSERT_FALSE(buffer) << size;
    EXPECT_TRUE(buffer.error().starts_with("allocate " + std::to_string(size) + " bytes: "))
        << buffer.error();

    Expected<PageBuffer> small = PageBuffer::allocate(1);
    ASSERT_TRUE(small);
    small->data()[0] = 'k';
    Status grown = small->grow(size);
    ASSERT_FALSE(grown);
    EXPECT_TRUE(grown.error().starts_with("allocate ")) << grown.error();
    EXPECT_EQ(small->data()[0], 'k');  // left as it was
  }
}

}  // namespace
}  // namespace bfs
