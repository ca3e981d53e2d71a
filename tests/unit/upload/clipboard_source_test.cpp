/*
 * Checks that a clipboard image's name is the given time without slashes or colons, plus the
 * extension.
 */
#include "upload/clipboard_source.h"

#include <gtest/gtest.h>

namespace bfs {
namespace {

TEST(ClipboardSourceTest, ImageNameFromTheLocalTime) {
  EXPECT_EQ(clipboard_image_name("2026/12/18 10:15:02", ".png"), "clipboard-20261218-101502.png");
  EXPECT_EQ(clipboard_image_name("2027/01/02 03:04:05", ".jpg"), "clipboard-20270102-030405.jpg");
}

}  // namespace
}  // namespace bfs
