/*
 * Checks which texts parse_ip_address takes, the family and loopback answer for each, and where
 * the bytes land. Only a bare address parses: a port, brackets, a zone or a leading space makes it
 * none.
 */
#include "serve/ip_address.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace bfs {
namespace {

TEST(IpAddressTest, Table) {
  struct Case {
    std::string text;
    bool valid;
    // Rejected rows leave this and `loopback` at their defaults, since the loop goes on before it
    // compares them.
    bool v6 = false;
    bool loopback = false;
  };
  const Case cases[] = {
      {"127.0.0.1", true, false, true},
      {"127.255.3.4", true, false, true},
      {"126.0.0.1", true, false, false},
      {"0.0.0.0", true, false, false},
      {"192.168.1.5", true, false, false},
      {"::1", true, true, true},
      {"0:0:0:0:0:0:0:1", true, true, true},
      {"::ffff:127.0.0.1", true, true, true},
      {"::ffff:10.0.0.1", true, true, false},
      {"::", true, true, false},
      {"::2", true, true, false},
      {"1::", true, true, false},
      {"fe80::1:2", true, true, false},
      {"2001:db8::ff00:42:8329", true, true, false},
      {"1:2:3:4:5:6:7:8", true, true, false},
      {"1:2:3:4:5:6:1.2.3.4", true, true, false},
      // Not addresses.
      {"localhost", false},
      {"", false},
      {"127.0.0", false},
      {"127.0.0.1.", false},
      {"127.0.0.01", false},  // a leading zero: octal to some readers
      {"256.0.0.1", false},
      {"127.0.0.1:80", false},
      {"[::1]", false},
      {"::1%lo", false},
      {":::", false},
      {"1::2::3", false},
      {"1:2:3:4:5:6:7:8:9", false},
      {"1:2:3:4:5:6:7", false},
      {"12345::", false},
      {"::g", false},
      {"1.2.3.4::", false},
      {" 127.0.0.1", false},
  };
  for (const Case& c : cases) {
    std::optional<IpAddress> got = parse_ip_address(c.text);
    ASSERT_EQ(got.has_value(), c.valid) << c.text;
    if (!got) continue;
    EXPECT_EQ(got->v6, c.v6) << c.text;
    EXPECT_EQ(is_loopback(*got), c.loopback) << c.text;
  }
}

TEST(IpAddressTest, Bytes) {
  std::optional<IpAddress> v4 = parse_ip_address("10.20.30.40");
  ASSERT_TRUE(v4);
  EXPECT_EQ(v4->bytes[0], 10);
  EXPECT_EQ(v4->bytes[3], 40);
  // Bytes are in network order: 2001 fills bytes 0 and 1, db8 is 0x0d 0xb8, and 8329 ends up in 14
  // and 15. The "::" leaves zeros between.
  std::optional<IpAddress> v6 = parse_ip_address("2001:db8::8329");
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->bytes[0], 0x20);
  EXPECT_EQ(v6->bytes[1], 0x01);
  EXPECT_EQ(v6->bytes[3], 0xb8);
  EXPECT_EQ(v6->bytes[14], 0x83);
  EXPECT_EQ(v6->bytes[15], 0x29);
  EXPECT_EQ(v6->bytes[4], 0);
}

}  // namespace
}  // namespace bfs
