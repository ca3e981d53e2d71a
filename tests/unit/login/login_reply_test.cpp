/*
 * Checks the three readers of the login service's replies: the one for the QR code offer, the one
 * for a poll's answer and the one for the signed-in name. Each gets a JSON text and gives back
 * either a value or an error, and the tests compare errors as whole sentences, so rewording one in
 * the reader means changing it here too. Most tests are tables whose loop runs one reader over the
 * bodies and prints the body when a check fails. The helpers wrap a piece of JSON as the "data" of
 * an otherwise good reply, so that a case varies just the part it is about.
 */
#include "login/login_reply.h"

#include <gtest/gtest.h>

#include <string>

namespace bfs {
namespace {

// Shared by the cases that break the address rule in different ways: scheme, control character,
// space, DEL, non-ASCII letter and length give one and the same text.
constexpr const char* kNotAnAddress =
    "the reply's \"data.url\" is not an https address of at most 1024 printable characters";
constexpr const char* kNotAKey =
    "the reply's \"data.qrcode_key\" is not a key of at most 256 letters and digits";

constexpr char kUrl[] =
    "https://account.bilibili.com/h5/account-pc/login/scan?navigation=blank&qrcode_key=abc123";

// `data` is pasted in as raw JSON, neither quoted nor escaped, so a case can pass null as well as
// an object. The top-level code is 0, which leaves "data" as the only thing that can be refused.
std::string offer(std::string_view data) {
  return R"({"code":0,"message":"0","ttl":1,"data":)" + std::string(data) + "}";
}

TEST(LoginReplyTest, QrOffer) {
  Expected<QrOffer> read =
      read_qr_offer(offer(R"({"url":")" + std::string(kUrl) + R"(","qrcode_key":"abc123"})"));
  // ASSERT rather than EXPECT: the next lines look inside the result, which holds no offer after
  // an error.
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->url, kUrl);
  EXPECT_EQ(read->key, "abc123");

  struct Case {
    std::string body;
    std::string error;
  };
  const std::string long_url = "https://a/" + std::string(kMaxLoginAddress, 'x');
  // The top-level code is judged by how it is written, not only by its value: 0.0 and 1e1 are
  // whole in arithmetic and are still refused, as is a number of twenty digits. A line break in
  // the service's message comes out as a space, so the error stays on one line. A missing member
  // and a null one get different texts.
  const Case bad[] = {
      {"", "the reply is not JSON (unexpected end of JSON input)"},
      {"<html>",
       "the reply is not JSON (invalid character '<' looking for beginning of value at offset 0)"},
      {"[1]", "the reply is not a JSON object"},
      {R"({"code":-412,"message":"请求被拦截\n"})", "the service answered code -412: 请求被拦截 "},
      {R"({"code":"0"})", "the reply's \"code\" is string, not number"},
      {R"({"code":0.0})", "the reply's \"code\" is not a whole number"},
      {R"({"code":1e1})", "the reply's \"code\" is not a whole number"},
      {R"({"code":99999999999999999999})", "the reply's \"code\" is not a whole number"},
      {R"({"message":"0"})", "the reply has no \"code\""},
      {offer("null"), "the reply has no \"data.url\""},
      {offer(R"({"url":1,"qrcode_key":"k"})"), "the reply's \"data.url\" is number, not string"},
      {offer(R"({"url":"https://a/b"})"), "the reply has no \"data.qrcode_key\""},
      {offer(R"({"url":"https://a/b","qrcode_key":null})"),
       "the reply's \"data.qrcode_key\" is null, not string"},
      // The address goes on the screen and into the code as it is.
      {offer(R"({"url":"http://a/b","qrcode_key":"k"})"), kNotAnAddress},
      {offer(R"({"url":"https://a/\u001b[2J","qrcode_key":"k"})"), kNotAnAddress},
      {offer(R"({"url":"https://a/b c","qrcode_key":"k"})"), kNotAnAddress},
      {offer(R"({"url":"https://a/\u007f","qrcode_key":"k"})"), kNotAnAddress},
      {offer(R"({"url":"https://a/\u00e9","qrcode_key":"k"})"), kNotAnAddress},
      {offer(R"({"url":")" + long_url + R"(","qrcode_key":"k"})"), kNotAnAddress},
      // The key goes into the poll's query as it is.
      {offer(R"({"url":"https://a/b","qrcode_key":""})"), kNotAKey},
      {offer(R"({"url":"https://a/b","qrcode_key":"a&b=c"})"), kNotAKey},
      {offer(R"({"url":"https://a/b","qrcode_key":")" + std::string(kMaxQrKey + 1, 'k') + R"("})"),
       kNotAKey},
  };
  for (const Case& c : bad) {
    Expected<QrOffer> got = read_qr_offer(c.body);
    ASSERT_FALSE(got) << c.body;
    EXPECT_EQ(got.error(), c.error) << c.body;
  }
}

TEST(LoginReplyTest, PollAnswers) {
  struct Case {
    std::string body;
    std::optional<PollState> state;
    // Left out by the cases that expect a state; the loop reads it only when `state` is empty.
    std::string error = "";
  };
  auto poll = [](std::string_view data) {
    return R"({"code":0,"message":"0","data":)" + std::string(data) + "}";
  };
  // Two codes are at work: the top-level one says whether the request was served, the one in
  // "data" how far the scan has come. With -404 outside and 0 inside, the outer one wins and
  // nobody is signed in. The body that lacks its last brace is refused although its inner 0 was
  // already there to read. In the 86039 case ESC and BEL each become a space, hence the two spaces
  // before "]0;title" and the one after it.
  const Case cases[] = {
      {poll(R"({"url":"","refresh_token":"","timestamp":0,"code":86101,"message":"未扫码"})"),
       PollState::kNotScanned},
      {poll(R"({"code":86090,"message":"二维码已扫码未确认"})"), PollState::kScanned},
      {poll(R"({"code":86038,"message":"二维码已失效"})"), PollState::kExpired},
      {poll(R"({"url":"https://x/?SESSDATA=s","refresh_token":"r","code":0,"message":""})"),
       PollState::kSignedIn},
      // Unknown keys, deeper objects and arrays are passed over; the last of a key counts.
      {poll(R"({"extra":{"code":1},"list":[{"code":2}],"code":86038,"code":86090})"),
       PollState::kScanned},
      {poll(R"({"code":86039,"message":"\u001b]0;title\u0007"})"), std::nullopt,
       "the service answered code 86039:  ]0;title "},
      {poll(R"({"code":"86101"})"), std::nullopt,
       "the reply's \"data.code\" is string, not number"},
      {poll(R"({"code":true})"), std::nullopt, "the reply's \"data.code\" is bool, not number"},
      {poll("[]"), std::nullopt, "the reply has no \"data.code\""},
      {R"({"code":-404,"message":"啥都木有","data":{"code":0}})", std::nullopt,
       "the service answered code -404: 啥都木有"},
      {R"({"code":0,"data":{"code":0})", std::nullopt,
       "the reply is not JSON (unexpected end of JSON input)"},
  };
  for (const Case& c : cases) {
    Expected<PollState> got = read_poll_answer(c.body);
    // An expected state and an expected error exclude each other, so each branch first asserts
    // which of the two came back before it reads it.
    if (c.state) {
      ASSERT_TRUE(got) << c.body << "\n" << got.error();
      EXPECT_EQ(*got, *c.state) << c.body;
    } else {
      ASSERT_FALSE(got) << c.body;
      EXPECT_EQ(got.error(), c.error) << c.body;
    }
  }
}

// A key is a member's whole name: "data.url" at the top is not "url" inside "data".
TEST(LoginReplyTest, KeysAreNamesNotPaths) {
  // "data" is present but empty, and the dotted names beside it hold values that would pass the
  // checks. A reader that joined names into paths and compared the texts would take the wrong
  // address here.
  Expected<QrOffer> offered = read_qr_offer(
      R"({"code":0,"data.url":"https://evil.test/x","data.qrcode_key":"k","data":{}})");
  ASSERT_FALSE(offered);
  EXPECT_EQ(offered.error(), "the reply has no \"data.url\"");
  // The dotted name now comes after the real one. As the last of a repeated key counts, a reader
  // that mixed the two up would end with the later address.
  offered = read_qr_offer(
      R"({"code":0,"data":{"url":"https://a/b","qrcode_key":"k"},"data.url":"https://evil.test/x"})");
  ASSERT_TRUE(offered) << offered.error();
  EXPECT_EQ(offered->url, "https://a/b");

  // The same trap for the other two readers. A "data" of null gives the same error as one without
  // the member.
  Expected<std::string> name =
      read_signed_in_name(R"({"code":0,"data.isLogin":true,"data.uname":"evil","data":null})");
  ASSERT_FALSE(name);
  EXPECT_EQ(name.error(), "the reply has no \"data.isLogin\"");
  Expected<PollState> state = read_poll_answer(R"({"code":0,"data.code":0})");
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error(), "the reply has no \"data.code\"");
  // Nor the other way round: "code" inside "data" is not the top-level "code".
  state = read_poll_answer(R"({"data":{"code":0}})");
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error(), "the reply has no \"code\"");
}

TEST(LoginReplyTest, ServiceMessagesAreShortened) {
  std::string long_message(300, 'm');
  // 0xE4 opens a three-byte UTF-8 character, and it stands at index 199, after 199 'm's. The
  // expected text keeps those 199 and adds "...", with nothing of the broken character left.
  long_message[199] = '\xE4';  // a character cut in two would end the text
  Expected<PollState> got =
      read_poll_answer(R"({"code":0,"data":{"code":1,"message":")" + long_message + R"("}})");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "the service answered code 1: " + std::string(199, 'm') + "...");
}

TEST(LoginReplyTest, SignedInName) {
  struct Case {
    std::string body;
    // The name when `signed_in` is true, otherwise the error text.
    std::string name_or_error;
    bool signed_in;
  };
  // The name with a NUL inside is built with its length of 3, as a plain "a\0b" would end after
  // the "a". It must come back whole. A false isLogin is an error even with a name beside it, and
  // the string "true" does not pass for the boolean.
  const Case cases[] = {
      {R"({"code":0,"message":"0","data":{"isLogin":true,"uname":"测试用户","mid":1}})", "测试用户",
       true},
      {R"({"code":0,"data":{"isLogin":true,"uname":"a\u0000b"}})", std::string("a\0b", 3), true},
      {R"({"code":-101,"message":"账号未登录","data":{"isLogin":false}})",
       "the service answered code -101: 账号未登录", false},
      {R"({"code":0,"data":{"isLogin":false,"uname":"x"}})",
       "the service says the new session is not signed in", false},
      {R"({"code":0,"data":{"isLogin":"true","uname":"x"}})",
       "the reply's \"data.isLogin\" is string, not bool", false},
      {R"({"code":0,"data":{"isLogin":true}})", "the reply has no \"data.uname\"", false},
      {R"({"code":0,"data":{"isLogin":true,"uname":7}})",
       "the reply's \"data.uname\" is number, not string", false},
  };
  for (const Case& c : cases) {
    Expected<std::string> got = read_signed_in_name(c.body);
    // Must hold before the next line, which takes the name or the error by what the case expects,
    // not by what came back.
    ASSERT_EQ(got.has_value(), c.signed_in) << c.body;
    EXPECT_EQ(c.signed_in ? *got : got.error(), c.name_or_error) << c.body;
  }
}

}  // namespace
}  // namespace bfs
