/*
 * Checks how one cookie's value is picked from a reply's Set-Cookie headers. The function under
 * test gets the headers in order, the cookie's name and the reply's origin: its host, whether it
 * came over HTTPS, and the time. The tables go from plain values, through values that are refused,
 * to sequences in which deletions, expiry times and domains decide which header counts. The
 * origin's time is a constant, so the expiry cases come out the same on every run.
 */
#include "login/set_cookie.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace bfs {
namespace {

// A poll's reply, on 2023-11-14 at 22:13:20 UTC.
constexpr CookieOrigin kPassport{"passport.bilibili.com", true, 1'700'000'000};

TEST(SetCookieTest, Values) {
  struct Case {
    // In the order the reply sends them, which matters as soon as one of them deletes the cookie.
    std::vector<std::string> set_cookies;
    std::string value;
  };
  // Spaces around the name and the value are dropped, as "SESSDATA = v1 ;" gives "v1", while %2C
  // stays as it is and is not decoded. Names are compared with their case, so "sessdata" is
  // another cookie.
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
      // The name ends at the first "=": the value may hold more of them.
      {{"SESSDATA=ab==; Path=/"}, "ab=="},
      {{"SESSDATA==v="}, "=v="},
  };
  for (const Case& c : cases) {
    Expected<std::string> got = cookie_value(c.set_cookies, "SESSDATA", kPassport);
    ASSERT_TRUE(got) << c.set_cookies.front() << "\n" << got.error();
    EXPECT_EQ(*got, c.value) << c.set_cookies.front();
  }
}

TEST(SetCookieTest, RefusedValues) {
  struct Case {
    std::vector<std::string> set_cookies;
    std::string error;
  };
  // One text for an empty value and for a forbidden character. It names the cookie but does not
  // show the value.
  const std::string invalid =
      "the cookie SESSDATA is empty or holds a character that a cookie value may not hold";
  // A header without "=" sets nothing, so a bare "SESSDATA" counts as no cookie. Two different
  // values are refused even when their paths differ, rather than one of them being picked. The
  // letter after \x01 and \x7f is a "z" because a hex escape takes in as many hex digits as
  // follow: with "b" in its place it would be another character.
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
    Expected<std::string> got = cookie_value(c.set_cookies, "SESSDATA", kPassport);
    // Prints the whole list, not its first header as the test above does: the first case has no
    // headers, and front() on an empty vector is undefined.
    ASSERT_FALSE(got) << ::testing::PrintToString(c.set_cookies);
    EXPECT_EQ(got.error(), c.error) << ::testing::PrintToString(c.set_cookies);
  }
}

// What a browser would keep of each sequence of headers, the reply from `kPassport`.
TEST(SetCookieTest, AsABrowserKeepsThem) {
  struct Case {
    const char* name;
    std::vector<std::string> set_cookies;
    std::string value_or_error;
    // Tells which of the two `value_or_error` holds: the value if true, the error if false.
    bool kept;
  };
  const std::string none = "the reply sets no cookie SESSDATA";
  // A valid Max-Age beats Expires wherever it stands; one that is not a plain number is passed
  // over, as is an Expires that is no date. A cookie is gone from the very second it names:
  // 22:13:20 is the origin's own time and counts as expired, 22:13:21 does not. In "deleted twice,
  // set once" the second deletion removes v, so w stands alone; had v stayed, the two would clash
  // as different values. A header for a foreign domain is left out before values are compared, so
  // it causes no clash either.
  const Case cases[] = {
      // A deletion takes away what was set before it; what is set after it stays.
      {"deleted, then set", {"SESSDATA=; Max-Age=0", "SESSDATA=v"}, "v", true},
      {"set, then deleted", {"SESSDATA=v", "SESSDATA=; Max-Age=0"}, none, false},
      {"deleted alone", {"SESSDATA=v; Max-Age=0"}, none, false},
      {"negative Max-Age", {"SESSDATA=v; Max-Age=-1"}, none, false},
      {"Max-Age before Expires",
       {"SESSDATA=v; Max-Age=60; Expires=Thu, 01 Jan 1970 00:00:00 GMT"},
       "v",
       true},
      {"Max-Age after Expires",
       {"SESSDATA=v; Expires=Thu, 01 Jan 2037 00:00:00 GMT; max-age=0"},
       none,
       false},
      {"the last Max-Age", {"SESSDATA=v; Max-Age=0; Max-Age=60"}, "v", true},
      {"Max-Age not a number", {"SESSDATA=v; Max-Age=0x1; Max-Age=+5; Max-Age="}, "v", true},
      {"huge Max-Age", {"SESSDATA=v; Max-Age=99999999999999999999999"}, "v", true},
      {"expired, then set",
       {"SESSDATA=old; Expires=Thu, 01 Jan 1970 00:00:01 GMT", "SESSDATA=v"},
       "v",
       true},
      {"expired a second ago", {"SESSDATA=v; Expires=Tue, 14 Nov 2023 22:13:19 GMT"}, none, false},
      {"expires now", {"SESSDATA=v; expires=Tue, 14-Nov-2023 22:13:20 GMT"}, none, false},
      {"expires in a second", {"SESSDATA=v; Expires=Tue, 14 Nov 2023 22:13:21 GMT"}, "v", true},
      {"an Expires that is no date", {"SESSDATA=v; Expires=yesterday"}, "v", true},
      {"deleted twice, set once",
       {"SESSDATA=; Max-Age=0", "SESSDATA=v", "SESSDATA=x; Max-Age=0",
        "SESSDATA=w; Domain=bilibili.com"},
       "w",
       true},
      // A deletion's value is never looked at.
      {"deletion with a bad value", {"SESSDATA=a b; Max-Age=0", "SESSDATA=v"}, "v", true},
      // Domain: the host, or a domain it ends in after a ".".
      {"the host's domain", {"SESSDATA=v; Domain=bilibili.com"}, "v", true},
      {"with a dot, in capitals", {"SESSDATA=v; Domain=.BILIBILI.COM"}, "v", true},
      {"the host itself", {"SESSDATA=v; Domain=passport.bilibili.com"}, "v", true},
      {"another site", {"SESSDATA=v; Domain=evil.example"}, none, false},
      {"another site after the real one",
       {"SESSDATA=v", "SESSDATA=w; Domain=evil.example"},
       "v",
       true},
      {"only ends alike", {"SESSDATA=v; Domain=ilibili.com"}, none, false},
      {"a subdomain of the host", {"SESSDATA=v; Domain=x.passport.bilibili.com"}, none, false},
      {"a top-level domain", {"SESSDATA=v; Domain=com"}, none, false},
      {"an empty Domain", {"SESSDATA=v; Domain="}, "v", true},
      {"the last Domain", {"SESSDATA=v; Domain=bilibili.com; Domain=evil.example"}, none, false},
  };
  for (const Case& c : cases) {
    Expected<std::string> got = cookie_value(c.set_cookies, "SESSDATA", kPassport);
    // Stops before the next line, which would otherwise read a value or an error that is not
    // there. The message prints whichever one came back.
    ASSERT_EQ(got.has_value(), c.kept) << c.name << "\n" << (got ? *got : got.error());
    EXPECT_EQ(c.kept ? *got : got.error(), c.value_or_error) << c.name;
  }
}

TEST(SetCookieTest, OnlyFromHttps) {
  // A copy of the good origin with one field changed, so the refusal can only come from the
  // missing HTTPS.
  CookieOrigin plain = kPassport;
  plain.https = false;
  Expected<std::string> got = cookie_value({"SESSDATA=v"}, "SESSDATA", plain);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "the reply did not come over HTTPS: its cookies are not taken");
}

TEST(SetCookieTest, AnAddressHostMatchesOnlyItself) {
  const CookieOrigin address{"127.0.0.1", true, 0};
  EXPECT_TRUE(cookie_value({"SESSDATA=v; Domain=127.0.0.1"}, "SESSDATA", address));
  EXPECT_FALSE(cookie_value({"SESSDATA=v; Domain=0.0.1"}, "SESSDATA", address));
}

}  // namespace
}  // namespace bfs
