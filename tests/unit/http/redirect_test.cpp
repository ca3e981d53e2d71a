#include "http/redirect.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace bfs {
namespace {

using Kind = RedirectStep::Kind;

const std::string kUpload = "https://api.bilibili.com/x/dynamic/feed/draw/upload_bfs";

Request upload_request() {
  return Request{"POST",
                 kUpload,
                 {{"Content-Type", "multipart/form-data; boundary=b"}, {"Cookie", "SESSDATA=t"}},
                 true};
}

std::vector<std::string> names(const Headers& headers) {
  std::vector<std::string> out;
  for (const Header& header : headers) out.push_back(header.name);
  return out;
}

TEST(RedirectTest, StatusDecidesTheNextRequest) {
  struct Case {
    int status;
    const char* location;
    int requests_made;
    Kind kind;
    const char* method_or_error;  // the next method, or the error
    bool has_body;
  };
  const Case cases[] = {
      // Not redirects: the reply itself, whatever it carries.
      {200, "", 1, Kind::kReply, "", false},
      {500, "/elsewhere", 1, Kind::kReply, "", false},
      {300, "/elsewhere", 1, Kind::kReply, "", false},
      {304, "/elsewhere", 1, Kind::kReply, "", false},
      {399, "/elsewhere", 1, Kind::kReply, "", false},
      // 301, 302, 303: a GET without body.
      {301, "/a", 1, Kind::kFollow, "GET", false},
      {302, "/a", 1, Kind::kFollow, "GET", false},
      {303, "/a", 1, Kind::kFollow, "GET", false},
      // 307, 308: the same method with the body again.
      {307, "/a", 1, Kind::kFollow, "POST", true},
      {308, "/a", 1, Kind::kFollow, "POST", true},
      // Without a Location.
      {301, "", 1, Kind::kFail, "301 response missing Location header", false},
      {302, "", 1, Kind::kFail, "302 response missing Location header", false},
      {303, "", 1, Kind::kFail, "303 response missing Location header", false},
      {307, "", 1, Kind::kReply, "", false},
      {308, "", 1, Kind::kReply, "", false},
      // Ten requests at most.
      {302, "/a", 9, Kind::kFollow, "GET", false},
      {302, "/a", 10, Kind::kFail, "stopped after 10 redirects", false},
      {307, "/a", 10, Kind::kFail, "stopped after 10 redirects", false},
      {302, "", 10, Kind::kFail, "302 response missing Location header", false},
      {307, "", 10, Kind::kReply, "", false},
      // Only http and https.
      {302, "ftp://files.example/a", 1, Kind::kFail, "unsupported protocol scheme \"ftp\"", false},
      {307, "file:///etc/passwd", 1, Kind::kFail, "unsupported protocol scheme \"file\"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " \"" + c.location + "\" after " +
                 std::to_string(c.requests_made));
    RedirectStep step = after_reply(upload_request(), c.status, c.location, c.requests_made);
    ASSERT_EQ(step.kind, c.kind);
    if (c.kind == Kind::kFail) {
      EXPECT_EQ(step.error, c.method_or_error);
    } else if (c.kind == Kind::kFollow) {
      EXPECT_EQ(step.next.method, c.method_or_error);
      EXPECT_EQ(step.next.has_body, c.has_body);
    }
  }
}

TEST(RedirectTest, BodylessRequestStaysBodyless) {
  Request get{"GET", kUpload, {}, false};
  RedirectStep step = after_reply(get, 307, "/again", 2);
  ASSERT_EQ(step.kind, Kind::kFollow);
  EXPECT_EQ(step.next.method, "GET");
  EXPECT_FALSE(step.next.has_body);
}

TEST(RedirectTest, LocationIsResolvedAgainstTheRequestAddress) {
  struct Case {
    const char* location;
    const char* address;
  };
  const Case cases[] = {
      {"/a", "https://api.bilibili.com/a"},
      {"b?x=1", "https://api.bilibili.com/x/dynamic/feed/draw/b?x=1"},
      {"../../y", "https://api.bilibili.com/x/dynamic/y"},
      {"?q=2", "https://api.bilibili.com/x/dynamic/feed/draw/upload_bfs?q=2"},
      {"//other.example/x", "https://other.example/x"},
      {"http://other.example:8080/x", "http://other.example:8080/x"},
      {"HTTPS://API.bilibili.com/x", "https://API.bilibili.com/x"},
  };
  for (const Case& c : cases) {
    RedirectStep step = after_reply(upload_request(), 302, c.location, 1);
    ASSERT_EQ(step.kind, Kind::kFollow) << c.location << ": " << step.error;
    EXPECT_EQ(step.next.address, c.address) << c.location;
  }
}

TEST(RedirectTest, UnparsableLocationIsQuotedSafely) {
  RedirectStep step = after_reply(upload_request(), 302, "http://h/a\x01\"b", 1);
  ASSERT_EQ(step.kind, Kind::kFail);
  EXPECT_TRUE(step.error.starts_with("failed to parse Location header \"http://h/a\\x01\\\"b\": "))
      << step.error;
}

TEST(RedirectTest, CredentialsOnlyGoToTheSameHostAndPortOrASubdomain) {
  Request previous = upload_request();
  previous.headers = {{"Authorization", "Basic x"},  {"Content-Type", "text/plain"},
                      {"Cookie", "SESSDATA=t"},      {"Cookie2", "$Version=1"},
                      {"Www-Authenticate", "Basic"}, {"X-Other", "1"}};
  const std::vector<std::string> all = {"Authorization", "Content-Type",     "Cookie", "Cookie2",
                                        "Referer",       "Www-Authenticate", "X-Other"};
  const std::vector<std::string> without_credentials = {"Content-Type", "Referer", "X-Other"};
  struct Case {
    const char* location;
    bool kept;
  };
  const Case cases[] = {
      {"/same/host", true},
      {"https://api.bilibili.com:443/x", true},
      {"https://API.Bilibili.COM/x", true},
      {"https://up.api.bilibili.com/x", true},
      {"https://a.b.api.bilibili.com:8443/x", true},  // a subdomain, whatever its port
      {"https://api.bilibili.com:8443/x", false},
      {"https://bilibili.com/x", false},
      {"https://evilapi.bilibili.com/x", false},
      {"https://api.bilibili.com.evil.example/x", false},
      {"https://other.example/x", false},
      {"https://127.0.0.1/x", false},
  };
  for (const Case& c : cases) {
    RedirectStep step = after_reply(previous, 307, c.location, 1);
    ASSERT_EQ(step.kind, Kind::kFollow) << c.location;
    EXPECT_EQ(names(step.next.headers), c.kept ? all : without_credentials) << c.location;
  }

  // Credentials never leave TLS, not even for a subdomain; from https to http there is no
  // Referer either.
  for (const char* location : {"http://api.bilibili.com/x", "http://up.api.bilibili.com/x"}) {
    RedirectStep to_http = after_reply(previous, 307, location, 1);
    EXPECT_EQ(names(to_http.next.headers), (std::vector<std::string>{"Content-Type", "X-Other"}))
        << location;
  }
}

TEST(RedirectTest, DroppedCookieNeverComesBack) {
  // api -> other host (dropped) -> the same other host again: still no cookie.
  Request request = upload_request();
  const char* hops[] = {"https://other.example/1", "https://other.example/2",
                        "https://sub.other.example/3", "https://api.bilibili.com/4"};
  int made = 1;
  for (const char* hop : hops) {
    RedirectStep step = after_reply(request, 307, hop, made++);
    ASSERT_EQ(step.kind, Kind::kFollow) << hop;
    EXPECT_EQ(find_header(step.next.headers, "Cookie"), nullptr) << hop;
    request = step.next;
  }
}

TEST(RedirectTest, CookieFollowsAlongItsOwnHost) {
  Request request = upload_request();
  for (int made = 1; made < kMaxRequests; ++made) {
    RedirectStep step = after_reply(request, made % 2 ? 302 : 307, "/hop", made);
    ASSERT_EQ(step.kind, Kind::kFollow) << made;
    ASSERT_NE(find_header(step.next.headers, "Cookie"), nullptr) << made;
    EXPECT_EQ(find_header(step.next.headers, "Cookie")->value, "SESSDATA=t");
    request = step.next;
  }
  EXPECT_EQ(after_reply(request, 302, "/hop", kMaxRequests).error, "stopped after 10 redirects");
}

TEST(RedirectTest, RefererNamesThePreviousAddress) {
  struct Case {
    const char* previous;
    const char* location;
    const char* referer;  // nullptr: none
  };
  const Case cases[] = {
      {"https://api.bilibili.com/x?q=1", "/y", "https://api.bilibili.com/x?q=1"},
      {"https://user:pw@api.bilibili.com/x#part", "/y", "https://api.bilibili.com/x"},
      {"http://api.bilibili.com/x", "https://api.bilibili.com/y", "http://api.bilibili.com/x"},
      {"http://api.bilibili.com/x", "http://other.example/y", "http://api.bilibili.com/x"},
      {"https://api.bilibili.com/x", "http://api.bilibili.com/y", nullptr},
  };
  for (const Case& c : cases) {
    Request previous{"GET", c.previous, {{"Referer", "https://stale.example/"}}, false};
    RedirectStep step = after_reply(previous, 302, c.location, 2);
    ASSERT_EQ(step.kind, Kind::kFollow) << c.previous;
    const Header* referer = find_header(step.next.headers, "Referer");
    if (c.referer == nullptr) {
      EXPECT_EQ(referer, nullptr) << c.previous;
    } else {
      ASSERT_NE(referer, nullptr) << c.previous;
      EXPECT_EQ(referer->value, c.referer) << c.previous;
      EXPECT_EQ(step.next.headers.size(), 1u) << "the stale Referer is replaced";
    }
  }
}

TEST(RedirectTest, ContentTypeStaysOnTheGetAndHeadersStaySorted) {
  RedirectStep step = after_reply(upload_request(), 303, "/result", 1);
  ASSERT_EQ(step.kind, Kind::kFollow);
  EXPECT_EQ(step.next.headers, (Headers{{"Content-Type", "multipart/form-data; boundary=b"},
                                        {"Cookie", "SESSDATA=t"},
                                        {"Referer", kUpload}}));
}

}  // namespace
}  // namespace bfs

namespace bfs {
namespace {

TEST(RedirectTest, PassedOverRepliesAreTheOnesThatAreNeverHandedOn) {
  struct Case {
    int status;
    const char* location;
    bool passed_over;
  };
  const Case cases[] = {
      {301, "/next", true},
      {302, "/next", true},
      {303, "/next", true},
      {307, "/next", true},
      {308, "/next", true},
      // A missing Location: 301-303 fail, 307 and 308 are the reply themselves.
      {301, "", true},
      {302, "", true},
      {303, "", true},
      {307, "", false},
      {308, "", false},
      {200, "/next", false},
      {300, "/next", false},
      {304, "/next", false},
      {500, "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_passed_over(c.status, c.location), c.passed_over) << c.status << " " << c.location;
  }
}

TEST(RedirectTest, StayingOnTheServicesHosts) {
  const std::vector<std::string> hosts = {"passport.bilibili.com", "api.bilibili.com"};
  const std::string off =
      ", off the service's addresses (https://passport.bilibili.com, "
      "https://api.bilibili.com); not followed";
  struct Case {
    const char* address;
    std::string why;  // "" when it stays
  };
  const Case cases[] = {
      {"https://passport.bilibili.com/x/poll?k=1", ""},
      {"https://api.bilibili.com/x", ""},
      {"https://API.bilibili.com:8443/x", ""},
      {"http://passport.bilibili.com/x", "redirected to http://passport.bilibili.com/x" + off},
      {"https://evil.example/x", "redirected to https://evil.example/x" + off},
      {"https://passport.bilibili.com.evil.example/",
       "redirected to https://passport.bilibili.com.evil.example/" + off},
      {"https://www.bilibili.com/", "redirected to https://www.bilibili.com/" + off},
      {"https://u:secret@evil.example/", "redirected to https://u:***@evil.example/" + off},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(why_off_hosts(c.address, hosts).value_or(""), c.why) << c.address;
  }
}

}  // namespace
}  // namespace bfs
