// Reply bytes in, outcome and console line out.
#include "reply/outcome.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace bfs {
namespace {

// The fixed line for a reply that cannot be decoded. The decoder's own text is not joined to it
// but goes into fatal_message.
constexpr const char* kUndecodable = "响应错误，可能是token已过期";
constexpr const char* kTokenExpired = "token过期了，请及时更新命令行中的token";
// A prefix to which the service's message is added, so a refusal with no message gives the prefix
// alone.
constexpr const char* kUnknownError = "发生未知错误，请查看最新仓库，错误信息：";

struct Row {
  // fatal_message may be left out for rows that decode, and must then be empty in the report too.
  Row(std::string reply, ReplyOutcome outcome, std::string line, std::string fatal_message = {})
      : reply(std::move(reply)),
        outcome(outcome),
        line(std::move(line)),
        fatal_message(std::move(fatal_message)) {}

  std::string reply;
  ReplyOutcome outcome;
  // The text as it is to be shown, with control characters already replaced and no line end.
  std::string line;
  std::string fatal_message;  // kUndecodable: the decoder's failure text, whole
};

// The cases follow an order of precedence: a decoding failure first, then a non-empty address,
// then the message. The row with code -1 has a usable address and is still kUndecodable.
TEST(InterpretReply, OutcomeAndLine) {
  // A reply without a code but with an address counts as uploaded. A null, empty or absent address
  // all lead to the refusal, and one space after 请先登录 is enough to make it an unknown error.
  const std::vector<Row> rows = {
      // An address: its http scheme made https, any message ignored.
      {R"({"code":0,"message":"0","data":{"image_url":"http://i0.hdslb.com/bfs/a.png"}})",
       ReplyOutcome::kUploaded, "https://i0.hdslb.com/bfs/a.png"},
      {R"({"code":0,"message":"0","data":{"image_url":"https://i0.hdslb.com/bfs/a.png"}})",
       ReplyOutcome::kUploaded, "https://i0.hdslb.com/bfs/a.png"},
      {R"({"message":"请先登录","data":{"image_url":"http://x/y.png"}})", ReplyOutcome::kUploaded,
       "https://x/y.png"},
      {R"({"message":"anything","data":{"image_url":"//i0.hdslb.com/http.png"}})",
       ReplyOutcome::kUploaded, "//i0.hdslb.com/http.png"},
      {R"({"DATA":{"Image_URL":"http://a/b"}})", ReplyOutcome::kUploaded, "https://a/b"},
      // No address: the service's refusal.
      {R"({"code":0,"message":"请先登录"})", ReplyOutcome::kRejected, kTokenExpired},
      {R"({"code":0,"message":"请先登录","data":{}})", ReplyOutcome::kRejected, kTokenExpired},
      {R"({"code":0,"message":"请先登录","data":null})", ReplyOutcome::kRejected, kTokenExpired},
      {R"({"code":0,"message":"请先登录","data":{"image_url":""}})", ReplyOutcome::kRejected,
       kTokenExpired},
      {R"({"message":"\u8bf7\u5148\u767b\u5f55"})", ReplyOutcome::kRejected, kTokenExpired},
      {R"({"MESSAGE":"请先登录"})", ReplyOutcome::kRejected, kTokenExpired},
      {R"({"message":"请先登录 "})", ReplyOutcome::kRejected,
       std::string(kUnknownError) + "请先登录 "},
      {R"({"code":0,"message":"文件过大"})", ReplyOutcome::kRejected,
       std::string(kUnknownError) + "文件过大"},
      {R"({"Message":"bad\ud800"})", ReplyOutcome::kRejected,
       std::string(kUnknownError) + "bad\xEF\xBF\xBD"},
      {"null", ReplyOutcome::kRejected, kUnknownError},
      {"{}", ReplyOutcome::kRejected, kUnknownError},
      {R"({"code":0,"message":"","data":{"image_url":null}})", ReplyOutcome::kRejected,
       kUnknownError},
      // Not a reply record: the run ends with the fatal report.
      {R"({"code":-1,"message":"m","data":{"image_url":"http://a/b"}})", ReplyOutcome::kUndecodable,
       kUndecodable, "cannot decode number -1 into field Bilibili_Image_Resp.code of type uint64"},
      {"", ReplyOutcome::kUndecodable, kUndecodable, "unexpected end of JSON input"},
      {"<html><body><h1>502 Bad Gateway</h1></body></html>\n", ReplyOutcome::kUndecodable,
       kUndecodable, "invalid character '<' looking for beginning of value at offset 0"},
      {R"({"code":0,"message":"0","data":{"image_url":"http://a/b"})", ReplyOutcome::kUndecodable,
       kUndecodable, "unexpected end of JSON input"},
      {R"({"message":404})", ReplyOutcome::kUndecodable, kUndecodable,
       "cannot decode number into field Bilibili_Image_Resp.message of type string"},
      {"[]", ReplyOutcome::kUndecodable, kUndecodable,
       "cannot decode array into a reply of type Bilibili_Image_Resp"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("reply: " + row.reply);
    const ReplyReport report = interpret_reply(row.reply);
    EXPECT_EQ(report.outcome, row.outcome);
    EXPECT_EQ(report.line, row.line);
    // Checked for each outcome, so a decoder text that leaked into an uploaded or rejected report
    // would fail here.
    EXPECT_EQ(report.fatal_message, row.fatal_message);
  }
}

// The match needs the colon and is case-sensitive: "http:" becomes "https:", while "http",
// "httpx:" and "HTTP:" stay. An address that is already https must not gain a second s.
TEST(HttpsAddress, OnlyALeadingHttpSchemeChanges) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"http://i0.hdslb.com/bfs/a.png", "https://i0.hdslb.com/bfs/a.png"},
      {"http:", "https:"},
      {"http:x", "https:x"},
      {"https://i0.hdslb.com/bfs/a.png", "https://i0.hdslb.com/bfs/a.png"},
      {"https://host/http://other", "https://host/http://other"},
      {"//host/http/a.png", "//host/http/a.png"},
      {"ftp://http.example/", "ftp://http.example/"},
      {" http://a", " http://a"},
      {"HTTP://a", "HTTP://a"},
      {"http", "http"},
      {"httpx://a", "httpx://a"},
      {"", ""},
  };
  for (const auto& [address, expected] : cases) {
    EXPECT_EQ(https_address(address), expected) << address;
  }
}

// Text from the service must not break the line or steer the terminal. Each such character becomes
// one space and is not dropped, so "\n\r" leaves two.
TEST(InterpretReply, OneImageOneLine) {
  // The raw literals carry JSON escapes, so the control characters first appear after decoding.
  // Replacement goes by character, not by byte: U+0085 takes two bytes in UTF-8 but gives one
  // space, and the four characters between c and d give four.
  const std::vector<Row> rows = {
      {R"({"data":{"image_url":"http://a/b\n\rc\u001b\u007f\u0085\u009bd"}})",
       ReplyOutcome::kUploaded, "https://a/b  c    d"},
      // A field that is only control characters is still an address: the image was stored.
      {R"({"data":{"image_url":"\n"}})", ReplyOutcome::kUploaded, " "},
      {R"({"message":"x\ny\r\u0000z\u009f"})", ReplyOutcome::kRejected,
       std::string(kUnknownError) + "x y  z "},
      // Line separators and bidirectional overrides too: the rule of text/printable.h.
      {R"({"message":"a\u2028b\u202ec\u2066d"})", ReplyOutcome::kRejected,
       std::string(kUnknownError) + "a b c d"},
      // The login check compares the field as received.
      {R"({"message":"请先登录\n"})", ReplyOutcome::kRejected,
       std::string(kUnknownError) + "请先登录 "},
  };
  // These rows all decode, so only outcome and line are compared.
  for (const Row& row : rows) {
    SCOPED_TRACE("reply: " + row.reply);
    const ReplyReport report = interpret_reply(row.reply);
    EXPECT_EQ(report.outcome, row.outcome);
    EXPECT_EQ(report.line, row.line);
  }
}

}  // namespace
}  // namespace bfs
