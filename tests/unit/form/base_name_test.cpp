#include "form/base_name.h"

#include <gtest/gtest.h>

namespace bfs {
namespace {

struct Case {
  const char* path;
  const char* base;
};

const Case kCases[] = {
    {"", "."},
    {"a.png", "a.png"},
    {"D:\\pics\\a.png", "a.png"},
    {"pics/a.png", "a.png"},
    {"C:a.png", "a.png"},
    {"C:\\Users\\ABC~1\\AppData\\Local\\Temp/typora-icon2.png", "typora-icon2.png"},
    {"C:\\\\Users\\\\x.png", "x.png"},
    {"dir\\", "dir"},
    {"dir//", "dir"},
    {"C:", "\\"},
    {"C:\\", "\\"},
    {"/", "\\"},
    {"\\\\", "\\"},
    {"1:a.png", "1:a.png"},  // not a drive letter
    {"图片/猫.png", "猫.png"},
    // Network shares: the share is a prefix, not an element.
    {"\\\\server\\share", "\\"},
    {"\\\\server\\share\\", "\\"},
    {"//server/share/a.png", "a.png"},
    {"\\\\server\\share\\dir\\a.png", "a.png"},
    {"\\\\.\\share", "share"},  // a server name may not begin with a dot
    {"\\\\server\\.x", ".x"},   // nor may a share name
    {"\\\\server\\\\x", "x"},   // the share name is empty
    {"\\\\ab", "ab"},           // shorter than five bytes
};

TEST(BaseNameTest, WindowsRulesOnEveryPlatform) {
  for (const Case& c : kCases) {
    EXPECT_EQ(windows_base_name(c.path), c.base) << "path: " << c.path;
  }
}

}  // namespace
}  // namespace bfs
