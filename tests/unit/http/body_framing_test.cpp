#include "http/body_framing.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace bfs {
namespace {

ReplyHead head_of(std::initializer_list<const char*> lines) {
  ReplyHead head;
  for (const char* line : lines) head.add_line(std::string(line) + "\r\n");
  head.add_line("\r\n");
  return head;
}

struct Taken {
  std::string payload;
  bool ok = true;
  bool complete = false;
  bool whole_at_end = false;
};

// Feeds `raw` in pieces of `piece` bytes (all at once when 0).
Taken take_all(const ReplyHead& head, std::string_view raw, std::size_t piece) {
  BodyFraming framing(head);
  Taken taken;
  std::vector<std::string_view> payload;
  for (std::size_t at = 0; at < raw.size() && taken.ok;) {
    std::size_t size = piece == 0 ? raw.size() : std::min(piece, raw.size() - at);
    payload.clear();
    taken.ok = static_cast<bool>(framing.take(raw.substr(at, size), payload));
    for (std::string_view part : payload) taken.payload += part;
    at += size;
  }
  taken.complete = framing.complete();
  taken.whole_at_end = framing.whole_at_end();
  return taken;
}

const ReplyHead kChunked = head_of({"HTTP/1.1 200 OK", "Transfer-Encoding: chunked"});

TEST(BodyFramingTest, KnowsWhenTheBodyIsComplete) {
  struct Case {
    const char* name;
    ReplyHead head;
    std::string raw;
    std::string payload;
    bool complete;
  };
  const Case cases[] = {
      {"length, all of it", head_of({"HTTP/1.1 200 OK", "Content-Length: 5"}), "hello", "hello",
       true},
      {"length, part of it", head_of({"HTTP/1.1 200 OK", "Content-Length: 5"}), "hel", "hel",
       false},
      {"length, bytes past it dropped", head_of({"HTTP/2 200", "content-length: 2"}), "hello", "he",
       true},
      {"length zero", head_of({"HTTP/1.1 200 OK", "Content-Length: 0"}), "", "", true},
      {"no body: 204", head_of({"HTTP/1.1 204 No Content"}), "", "", true},
      {"no body: 304", head_of({"HTTP/1.1 304 Not Modified", "Content-Length: 9"}), "", "", true},
      {"to the end of the stream", head_of({"HTTP/2 200"}), "hello", "hello", false},
      {"chunked", kChunked, "5\r\nhello\r\n1\r\n!\r\n0\r\n\r\n", "hello!", true},
      {"chunked, chunked wins over a length",
       head_of({"HTTP/1.1 200 OK", "Content-Length: 3", "Transfer-Encoding: chunked"}),
       "5\r\nhello\r\n0\r\n\r\n", "hello", true},
      {"chunked among codings", head_of({"HTTP/1.1 200 OK", "Transfer-Encoding: gzip, Chunked"}),
       "2\r\nhi\r\n0\r\n\r\n", "hi", true},
      {"chunked, hex in both cases", kChunked, "A\r\n0123456789\r\na\r\n0123456789\r\n0\r\n\r\n",
       "01234567890123456789", true},
      {"chunked, extensions", kChunked, "2;name=\"x;y\"\r\nhi\r\n0;last\r\n\r\n", "hi", true},
      {"chunked, bare line feeds", kChunked, "2\nhi\n0\n\n", "hi", true},
      {"chunked, trailers", kChunked, "2\r\nhi\r\n0\r\nA: 1\r\nB: 2\n\r\n", "hi", true},
      {"chunked, bytes past the end dropped", kChunked, "2\r\nhi\r\n0\r\n\r\nHTTP/1.1", "hi", true},
      {"chunked, last chunk without the empty line", kChunked, "2\r\nhi\r\n0\r\n", "hi", false},
      {"chunked, inside the data", kChunked, "5\r\nhel", "hel", false},
      {"chunked, inside a trailer", kChunked, "0\r\nA: 1", "", false},
      {"chunked, the final CR alone", kChunked, "0\r\n\r", "", false},
      {"chunked, 16 hex digits", kChunked, "0000000000000002\r\nhi\r\n0\r\n\r\n", "hi", true},
  };
  for (const Case& c : cases) {
    for (std::size_t piece : {std::size_t{0}, std::size_t{1}, std::size_t{3}}) {
      Taken taken = take_all(c.head, c.raw, piece);
      EXPECT_TRUE(taken.ok) << c.name << ", pieces of " << piece;
      EXPECT_EQ(taken.payload, c.payload) << c.name << ", pieces of " << piece;
      EXPECT_EQ(taken.complete, c.complete) << c.name << ", pieces of " << piece;
    }
  }
}

TEST(BodyFramingTest, BrokenChunkedFramingFails) {
  const char* const cases[] = {
      "\r\nhi",                  // no size
      "x\r\n",                   // not hex
      "00000000000000001\r\nh",  // 17 hex digits
      "8000000000000000\r\n",    // 2^63
      "2\r\nhix\r\n",            // data longer than its size
      "2\r\nhi\rx",              // CR without LF after the data
      "0\r\nA: 1\rx",            // CR without LF in a trailer
      "0\r\n\rx",                // CR without LF at the end
  };
  for (const char* raw : cases) {
    Taken taken = take_all(kChunked, raw, 0);
    EXPECT_FALSE(taken.ok) << raw;
    EXPECT_FALSE(taken.complete) << raw;
  }
  // Once broken, it stays broken.
  BodyFraming framing(kChunked);
  std::vector<std::string_view> payload;
  EXPECT_FALSE(framing.take("x", payload));
  EXPECT_FALSE(framing.take("0\r\n\r\n", payload));
  EXPECT_FALSE(framing.complete());
}

TEST(BodyFramingTest, WhatTheEndOfTheStreamLeavesWhole) {
  // A body framed by nothing but the end of its stream is whole when the stream ends; a
  // framed one only once complete.
  EXPECT_TRUE(take_all(head_of({"HTTP/2 200"}), "{}", 0).whole_at_end);
  EXPECT_TRUE(take_all(head_of({"HTTP/2 200", "content-length: 2"}), "{}", 0).whole_at_end);
  EXPECT_FALSE(take_all(head_of({"HTTP/2 200", "content-length: 3"}), "{}", 0).whole_at_end);
  EXPECT_FALSE(take_all(kChunked, "2\r\n{}\r\n", 0).whole_at_end);
}

}  // namespace
}  // namespace bfs
