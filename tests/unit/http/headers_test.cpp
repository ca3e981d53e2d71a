#include "http/headers.h"

#include <gtest/gtest.h>

#include <string>

namespace bfs {
namespace {

TEST(RequestHeadersTest, ControlBytesMakeAValueInvalid) {
  struct Case {
    std::string value;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"SESSDATA=abc%2C123", true},
      {"a\tb", true},
      {"with blanks ", true},
      {"\x80\xff utf-8 \xe7\x8c\xab", true},
      {"a\rb", false},
      {"a\nb", false},
      {std::string("a\0b", 3), false},
      {"a\x1f", false},
      {"\x01", false},
      {"a\x7f", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(valid_header_value(c.value), c.valid) << testing::PrintToString(c.value);
  }
}

TEST(RequestHeadersTest, WireValue) {
  struct Case {
    const char* value;
    const char* wire;
  };
  const Case cases[] = {
      {"plain", "plain"}, {"  \t padded \t ", "padded"}, {"line\r\nbreak", "line  break"},
      {"\r\n", ""},       {"in \t side", "in \t side"},
  };
  for (const Case& c : cases) EXPECT_EQ(wire_header_value(c.value), c.wire) << c.value;
}

TEST(RequestHeadersTest, NamesIgnoreCase) {
  Headers headers = {{"Content-Type", "a"}, {"Cookie", "b"}};
  ASSERT_NE(find_header(headers, "cookie"), nullptr);
  EXPECT_EQ(find_header(headers, "COOKIE")->value, "b");
  EXPECT_EQ(find_header(headers, "Cookie2"), nullptr);
  EXPECT_FALSE(same_header_name("Cookie", "Cookie2"));
}

}  // namespace
}  // namespace bfs
