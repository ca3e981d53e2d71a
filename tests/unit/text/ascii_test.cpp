#include "text/ascii.h"

#include <gtest/gtest.h>

namespace bfs {
namespace {

TEST(AsciiTest, LowerCasesOnlyAsciiCapitals) {
  EXPECT_EQ(lower_ascii("HTTPS://Api.Example.COM"), "https://api.example.com");
  EXPECT_EQ(lower_ascii("\xC3\x89T\xC3\xA9"), "\xC3\x89t\xC3\xA9");  // "ÉTé": only the T
  EXPECT_EQ(lower_ascii("@[`{"), "@[`{");  // the bytes around the letters stay
}

TEST(AsciiTest, ComparesWithoutAsciiCase) {
  EXPECT_TRUE(equal_ignoring_ascii_case("Content-Type", "content-TYPE"));
  EXPECT_FALSE(equal_ignoring_ascii_case("Cookie", "Cookie2"));
  EXPECT_FALSE(equal_ignoring_ascii_case("\xC3\x89", "\xC3\xA9"));  // É and é differ
}

TEST(AsciiTest, TrimsSpaceTabCarriageReturnAndLineFeedOnly) {
  EXPECT_EQ(trim_white_space(" \t\r\nvalue \r\n\t "), "value");
  EXPECT_EQ(trim_white_space(" a b "), "a b");
  EXPECT_EQ(trim_white_space("\v\fx\v"), "\v\fx\v");
  EXPECT_EQ(trim_white_space(" \t "), "");
}

}  // namespace
}  // namespace bfs
