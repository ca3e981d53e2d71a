#include "http/gzip_inflater.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

namespace bfs {
namespace {

std::string gzip(const std::string& text) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&z, text.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

struct Outcome {
  bool ok;
  std::string output;
  std::string error;
};

// Feeds `input` in pieces of `piece` bytes, then finishes.
Outcome inflate(const std::string& input, std::size_t max_output, std::size_t piece = 7) {
  GzipInflater inflater(max_output);
  Outcome outcome{true, "", ""};
  for (std::size_t at = 0; at < input.size(); at += piece) {
    Status fed = inflater.feed(std::string_view(input).substr(at, piece), outcome.output);
    if (!fed) return {false, outcome.output, fed.error()};
  }
  Status done = inflater.finish();
  if (!done) return {false, outcome.output, done.error()};
  return outcome;
}

TEST(GzipInflaterTest, Bodies) {
  const std::string json = R"({"code":0,"message":"0","data":{"image_url":"http://x/y.png"}})";
  const std::string big(100'000, 'a');
  const std::string packed = gzip(json);
  struct Case {
    const char* name;
    std::string input;
    std::size_t max_output;
    bool ok;
    std::string output;  // when ok
  };
  const Case cases[] = {
      {"one member", packed, 1 << 20, true, json},
      {"exactly at the limit", gzip(big), big.size(), true, big},
      {"two members", gzip("ab") + gzip("cd"), 1 << 20, true, "abcd"},
      {"empty body", "", 1 << 20, true, ""},
      {"one byte above the limit", gzip(big), big.size() - 1, false, ""},
      // 1 MiB of zeros packs into about 1 KiB: stopped at the limit, not held whole.
      {"gzip bomb", gzip(std::string(1 << 20, '\0')), 4096, false, ""},
      {"cut off", packed.substr(0, packed.size() - 4), 1 << 20, false, ""},
      {"header only", packed.substr(0, 10), 1 << 20, false, ""},
      {"not gzip", json, 1 << 20, false, ""},
      {"zlib, not gzip", std::string("\x78\x9c\x4b\x04\x00\x00\x62\x00\x62", 9), 1 << 20, false,
       ""},
      {"trailing garbage", packed + "xyz", 1 << 20, false, ""},
  };
  for (const Case& c : cases) {
    for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{1} << 20}) {
      Outcome outcome = inflate(c.input, c.max_output, piece);
      EXPECT_EQ(outcome.ok, c.ok) << c.name << " in pieces of " << piece << ": " << outcome.error;
      if (c.ok) {
        EXPECT_EQ(outcome.output, c.output) << c.name;
      }
      EXPECT_LE(outcome.output.size(), c.max_output) << c.name;
    }
  }
}

TEST(GzipInflaterTest, TheLimitIsNamed) {
  GzipInflater inflater(64u << 20);
  std::string output;
  EXPECT_TRUE(inflater.feed(gzip("ab"), output));
  EXPECT_EQ(too_large_text(64u << 20), "reply body larger than 64 MiB");
  EXPECT_EQ(too_large_text(4096), "reply body larger than 4096 bytes");
  Outcome outcome = inflate(gzip(std::string(5000, 'x')), 4096);
  EXPECT_EQ(outcome.error, "reply body larger than 4096 bytes");
}

}  // namespace
}  // namespace bfs
