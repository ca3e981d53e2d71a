#include "http/address.h"

#include <gtest/gtest.h>

namespace bfs {
namespace {

TEST(AddressTest, Parts) {
  struct Case {
    const char* text;
    const char* scheme;
    const char* host;
    int port;
  };
  const Case cases[] = {
      {"https://api.bilibili.com/x", "https", "api.bilibili.com", 443},
      {"HTTP://API.Example:8080/", "http", "api.example", 8080},
      {"http://[::1]/", "http", "::1", 80},
      {"https://u:p@h.example/", "https", "h.example", 443},
  };
  for (const Case& c : cases) {
    Expected<Address> address = Address::parse(c.text);
    ASSERT_TRUE(address) << c.text << ": " << address.error();
    EXPECT_EQ(address->scheme(), c.scheme) << c.text;
    EXPECT_EQ(address->host(), c.host) << c.text;
    EXPECT_EQ(address->port(), c.port) << c.text;
  }
  EXPECT_FALSE(Address::parse("/relative"));
  EXPECT_FALSE(Address::parse("http://"));
}

TEST(AddressTest, FormsWithoutSecrets) {
  struct Case {
    const char* text;
    const char* referer;
    const char* display;
  };
  const Case cases[] = {
      {"https://h.example/p?q#f", "https://h.example/p?q", "https://h.example/p?q#f"},
      {"https://user:pw@h.example/p", "https://h.example/p", "https://user:***@h.example/p"},
      {"https://user@h.example/p", "https://h.example/p", "https://user@h.example/p"},
  };
  for (const Case& c : cases) {
    Expected<Address> address = Address::parse(c.text);
    ASSERT_TRUE(address) << c.text;
    EXPECT_EQ(address->referer_form(), c.referer) << c.text;
    EXPECT_EQ(address->display_form(), c.display) << c.text;
  }
}

}  // namespace
}  // namespace bfs
