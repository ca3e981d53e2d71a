#include "http/request.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace bfs {
namespace {

const std::string kAgent = std::string("User-Agent: bfs-upload/") + BFS_VERSION;

TEST(RequestTest, HeaderLines) {
  struct Case {
    const char* name;
    Request request;
    std::size_t body_size;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"an upload",
       {"POST",
        "https://api.bilibili.com/x/dynamic/feed/draw/upload_bfs",
        {{"Content-Type", "multipart/form-data; boundary=b"}, {"Cookie", "SESSDATA=s"}},
        true},
       1234,
       {kAgent, "Content-Length: 1234", "Content-Type: multipart/form-data; boundary=b",
        "Cookie: SESSDATA=s", "Accept-Encoding: gzip", "Accept:", "Expect:"}},
      {"a GET without fields: no Content-Length, whatever the size",
       {"GET", "https://h/", {}, false},
       99,
       {kAgent, "Accept-Encoding: gzip", "Accept:", "Expect:"}},
      {"a body of no bytes still announces its length",
       {"POST", "https://h/", {}, true},
       0,
       {kAgent, "Content-Length: 0", "Accept-Encoding: gzip", "Accept:", "Expect:"}},
      {"empty values are sent empty, not removed",
       {"GET", "https://h/", {{"Cookie", ""}, {"Referer", " \t "}}, false},
       0,
       {kAgent, "Cookie;", "Referer;", "Accept-Encoding: gzip", "Accept:", "Expect:"}},
      {"values as on the wire: line breaks made blanks, blanks trimmed, order kept",
       {"GET", "https://h/", {{"Referer", " https://h/a\r\nb "}, {"Cookie", "c=1"}}, false},
       0,
       {kAgent, "Referer: https://h/a  b", "Cookie: c=1", "Accept-Encoding: gzip",
        "Accept:", "Expect:"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(request_header_lines(c.request, c.body_size), c.lines) << c.name;
  }
}

TEST(RequestTest, FailureText) {
  struct Case {
    const char* address;
    const char* exchange_method;
    const char* text;
  };
  const Case cases[] = {
      {"https://h/up", "POST", "Post \"https://h/up\": cause"},
      {"https://h/qr", "GET", "Get \"https://h/qr\": cause"},
      {"https://user:secret@h/up", "POST", "Post \"https://user:***@h/up\": cause"},
      {"no address", "POST", "Post \"(unreadable address)\": cause"},
  };
  for (const Case& c : cases) {
    Request request{"GET", c.address, {}, false};
    EXPECT_EQ(failure_text(request, "cause", c.exchange_method), c.text) << c.address;
  }
}

}  // namespace
}  // namespace bfs
