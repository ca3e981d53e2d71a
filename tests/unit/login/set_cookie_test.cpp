#include "login/set_cookie.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace bfs {
namespace {

TEST(SetCookieTest, Values) {
  struct Case {
    std::vector<std::string> set_cookies;
    std::string value;
  };
  const Case cases[] = {
      {{"SESSDATA=ab%2C1700000000%2Ccd*11; Path=/; Domain=bilibili.com; HttpOnly; Secure"},
       "ab%2C1700000000%2Ccd*11"},
      {{"DedeUserID=1; Path=/", "SESSDATA = v1 ;Path=/", "bili_jct=x"}, "v1"},
      {{"SESSDATA=v"}, "v"},
      // Quotes are part of the value, as a browser keeps them.
      {{R"(SESSDATA="v"; Path=/)"}, R"("v")"},
      // Set twice to one value.
      {{"SESSDATA=v; Path=/", "SESSDATA=v; Domain=bilibili.com"}, "v"},
      // A name that only begins or ends the same is another cookie.
      {{"SESSDATA2=w", "XSESSDATA=w", "sessdata=w", "SESSDATA=v"}, "v"},
  };
  for (const Case& c : cases) {
    Expected<std::string> got = cookie_value(c.set_cookies, "SESSDATA");
    ASSERT_TRUE(got) << c.set_cookies.front() << "\n" << got.error();
    EXPECT_EQ(*got, c.value) << c.set_cookies.front();
  }
}

TEST(SetCookieTest, RefusedValues) {
  struct Case {
    std::vector<std::string> set_cookies;
    std::string error;
  };
  const std::string invalid =
      "the cookie SESSDATA is empty or holds a character that a cookie value may not hold";
  const Case cases[] = {
      {{}, "the reply sets no cookie SESSDATA"},
      {{"bili_jct=x; Path=/", "SESSDATA"}, "the reply sets no cookie SESSDATA"},
      {{"SESSDATA=; Path=/"}, invalid},
      {{R"(SESSDATA=""; Path=/)"}, invalid},
      {{"SESSDATA=a\x01z; Path=/"}, invalid},
      {{"SESSDATA=a\x7fz"}, invalid},
      {{"SESSDATA=a z"}, invalid},
      {{"SESSDATA=a\tz"}, invalid},
      {{"SESSDATA=a,z"}, invalid},
      {{"SESSDATA=a\\z"}, invalid},
      {{"SESSDATA=\xC3\xA9"}, invalid},
      {{R"(SESSDATA="a"b")"}, invalid},
      {{R"(SESSDATA="ab)"}, invalid},
      // A ";" inside quotes: the value is cut short there, and refused.
      {{R"(SESSDATA="a;b"; Path=/)"}, R"(the cookie SESSDATA holds a ";")"},
      {{"SESSDATA=a; Path=/", "SESSDATA=b; Path=/x"},
       "the cookie SESSDATA is set twice, to different values"},
  };
  for (const Case& c : cases) {
    Expected<std::string> got = cookie_value(c.set_cookies, "SESSDATA");
    ASSERT_FALSE(got) << ::testing::PrintToString(c.set_cookies);
    EXPECT_EQ(got.error(), c.error) << ::testing::PrintToString(c.set_cookies);
  }
}

}  // namespace
}  // namespace bfs
