#include "http/reply_head.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace bfs {
namespace {

ReplyHead head_of(std::initializer_list<const char*> lines) {
  ReplyHead head;
  for (const char* line : lines) head.add_line(std::string(line) + "\r\n");
  head.add_line("\r\n");
  return head;
}

TEST(ReplyHeadTest, ContentLengthValues) {
  struct Case {
    const char* value;
    std::optional<long long> length;
  };
  const Case cases[] = {
      {"0", 0},
      {"42", 42},
      {"0042", 42},
      {"9223372036854775807", 9223372036854775807LL},
      // Not a decimal number below 2^63.
      {"9223372036854775808", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"+5", std::nullopt},
      {"-1", std::nullopt},
      {"5 5", std::nullopt},
      {"5,5", std::nullopt},
      {"0x10", std::nullopt},
      {"1e3", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_content_length(c.value), c.length) << c.value;
}

TEST(ReplyHeadTest, Framing) {
  struct Case {
    std::initializer_list<const char*> lines;
    bool framed;  // the head can be trusted to frame its body
  };
  const Case cases[] = {
      {{"HTTP/1.1 200 OK", "Content-Length: 12"}, true},
      {{"HTTP/1.1 200 OK"}, true},  // read to the end of the connection
      {{"HTTP/2 200", "content-length: 12"}, true},
      {{"HTTP/1.1 200 OK", "Content-Length:  12 "}, true},
      {{"HTTP/1.1 200 OK", "Content-Length: 12", "Content-Length: 12"}, true},
      {{"HTTP/1.1 200 OK", "Content-Length:"}, true},  // empty: as if there were none
      {{"HTTP/1.1 200 OK", "Content-Length: 99999999999999999999999"}, false},
      {{"HTTP/1.1 200 OK", "Content-Length: twelve"}, false},
      {{"HTTP/1.1 200 OK", "Content-Length: 12", "Content-Length: 13"}, false},
      {{"HTTP/1.1 200 OK", "Content-Length: 12", "content-length: 012"}, false},
      // No body length applies; differing values still do not.
      {{"HTTP/1.1 204 No Content", "Content-Length: x"}, true},
      {{"HTTP/1.1 304 Not Modified", "Content-Length: x"}, true},
      {{"HTTP/1.1 200 OK", "Transfer-Encoding: chunked", "Content-Length: x"}, true},
      {{"HTTP/1.1 200 OK", "Transfer-Encoding: chunked", "Content-Length: 1", "Content-Length: 2"},
       false},
  };
  for (const Case& c : cases) {
    ReplyHead head = head_of(c.lines);
    EXPECT_EQ(!head.framing_error().has_value(), c.framed) << *c.lines.begin() << " ...";
  }
}

TEST(ReplyHeadTest, WhatFramesTheBody) {
  struct Case {
    std::initializer_list<const char*> lines;
    std::optional<long long> length;
    bool chunked;
  };
  const Case cases[] = {
      {{"HTTP/1.1 200 OK", "Content-Length: 12"}, 12, false},
      {{"HTTP/1.1 200 OK"}, std::nullopt, false},
      {{"HTTP/1.1 200 OK", "Content-Length: twelve"}, std::nullopt, false},
      {{"HTTP/1.1 200 OK", "Transfer-Encoding: chunked"}, std::nullopt, true},
      {{"HTTP/1.1 200 OK", "transfer-encoding: gzip , CHUNKED"}, std::nullopt, true},
      // "chunked" as a coding of its own, not inside another name.
      {{"HTTP/1.1 200 OK", "Transfer-Encoding: notchunked"}, std::nullopt, false},
      {{"HTTP/1.1 200 OK", "Transfer-Encoding: chunked-x"}, std::nullopt, false},
      // A 1xx head before the final one leaves nothing behind.
      {{"HTTP/1.1 100 Continue", "Transfer-Encoding: chunked", "", "HTTP/1.1 200 OK",
        "Content-Length: 3"},
       3,
       false},
  };
  for (const Case& c : cases) {
    ReplyHead head = head_of(c.lines);
    EXPECT_EQ(head.content_length(), c.length) << *(c.lines.end() - 1);
    EXPECT_EQ(head.chunked(), c.chunked) << *(c.lines.end() - 1);
  }
}

TEST(ReplyHeadTest, OnlyGzipIsDecoded) {
  struct Case {
    std::initializer_list<const char*> lines;
    bool gzip;
  };
  const Case cases[] = {
      {{"HTTP/1.1 200 OK", "Content-Encoding: gzip"}, true},
      {{"HTTP/1.1 200 OK", "content-encoding: GZIP "}, true},
      {{"HTTP/2 200", "content-encoding: gzip"}, true},
      {{"HTTP/1.1 200 OK"}, false},
      {{"HTTP/1.1 200 OK", "Content-Encoding: deflate"}, false},
      {{"HTTP/1.1 200 OK", "Content-Encoding: compress"}, false},
      {{"HTTP/1.1 200 OK", "Content-Encoding: br"}, false},
      {{"HTTP/1.1 200 OK", "Content-Encoding: zstd"}, false},
      {{"HTTP/1.1 200 OK", "Content-Encoding: x-gzip"}, false},
      {{"HTTP/1.1 200 OK", "Content-Encoding: gzip, br"}, false},
      {{"HTTP/1.1 200 OK", "Content-Encoding: identity"}, false},
      {{"HTTP/1.1 200 OK", "Content-Encoding: br", "Content-Encoding: gzip"}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(head_of(c.lines).gzip(), c.gzip) << *(c.lines.end() - 1);
  }
}

TEST(ReplyHeadTest, StatusAndLocation) {
  struct Case {
    std::initializer_list<const char*> lines;
    int status;
    const char* location;
  };
  const Case cases[] = {
      {{"HTTP/1.1 302 Found", "Location: /next"}, 302, "/next"},
      {{"HTTP/2 307", "location: https://a.example/x"}, 307, "https://a.example/x"},
      {{"HTTP/1.1 302 Found", "Location:"}, 302, ""},  // empty: missing
      {{"HTTP/1.1 302 Found", "Location:  \t"}, 302, ""},
      {{"HTTP/1.1 302 Found", "Location: /a", "Location: /b"}, 302, "/a"},
      {{"HTTP/1.1 302 Found", "Location: ", "Location: /b"}, 302, ""},
      {{"HTTP/1.1 200 OK"}, 200, ""},
      // An interim head leaves nothing behind.
      {{"HTTP/1.1 100 Continue", "Location: /old", "HTTP/1.1 200 OK"}, 200, ""},
      {{"HTTP/1.1 abc"}, 0, ""},
  };
  for (const Case& c : cases) {
    ReplyHead head = head_of(c.lines);
    EXPECT_EQ(head.status(), c.status) << *c.lines.begin();
    EXPECT_EQ(head.location(), c.location) << *c.lines.begin();
  }
}

TEST(ReplyHeadTest, SetCookieValues) {
  struct Case {
    std::initializer_list<const char*> lines;
    std::vector<std::string> set_cookies;
  };
  const Case cases[] = {
      {{"HTTP/1.1 200 OK"}, {}},
      // Every value in order, trimmed, whatever the case of the name; the value as it is.
      {{"HTTP/2 200", "set-cookie: a=1; Path=/", "Set-Cookie:  b=%2C\t", "SET-COOKIE: a=2"},
       {"a=1; Path=/", "b=%2C", "a=2"}},
      {{"HTTP/1.1 200 OK", "Set-Cookie:"}, {""}},
      // Only the final head counts.
      {{"HTTP/1.1 100 Continue", "Set-Cookie: early=1", "HTTP/1.1 200 OK"}, {}},
      {{"HTTP/1.1 200 OK", "X-Set-Cookie: no=1", "Set-Cookie2: no=2"}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(head_of(c.lines).set_cookies(), c.set_cookies) << *(c.lines.end() - 1);
  }
}

}  // namespace
}  // namespace bfs
