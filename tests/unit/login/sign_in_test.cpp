/*
 * Runs the whole sign-in without network, terminal or real time: it asks for a QR code, polls
 * until that code is confirmed or expires, takes the session's cookies from the last poll and
 * checks them with one more request. A fetcher plays scripted replies, a screen records what the
 * user is told, and a clock moves only when the sign-in sleeps. A helper runs the three together
 * and returns the result with the recorded texts, requests and sleeps. The replies must be
 * scripted in the order in which the sign-in asks for them, since they are matched by position and
 * not by address.
 */
#include "login/sign_in.h"

#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace bfs {
namespace {

// Has to equal the address that generate() builds for its default key.
constexpr char kUrl[] = "https://account.bilibili.com/h5/account-pc/login/scan?qrcode_key=K1";
const std::string kSessdata = "sess%2C1700000000%2Cab*12";
const std::string kBiliJct = "0123456789abcdef0123456789abcdef";

// Replies given in order; every request is recorded.
class ScriptedFetcher final : public Fetcher {
 public:
  // One request as the sign-in made it: the address asked and the cookie text sent along, "" for
  // none.
  struct Sent {
    std::string address, cookie;
  };

  // `address`: the one that gave the reply, when not the one asked (after a redirect).
  void add(std::string body, std::vector<std::string> set_cookies = {}, int status = 200,
           std::string address = "") {
    // An empty `address` is stored as it is; get() puts the requested one in its place.
    replies_.push_back(FetchedReply{status, std::move(set_cookies), std::move(body), address});
  }
  // Fails the request that would get the next reply: added after one reply, it sits at index 1 and
  // fails the second request. It adds no reply itself, so a reply added afterwards would get the
  // same index and never be seen. A failure therefore comes last in a script.
  void add_failure(std::string text) { failures_[replies_.size()] = std::move(text); }

  // The request is recorded first, so failed ones are in `sent` too, and its index there picks the
  // reply. Failures are looked up before replies.
  Expected<FetchedReply> get(const std::string& address, const std::string& cookie) override {
    sent.push_back({address, cookie});
    std::size_t index = sent.size() - 1;
    if (auto failure = failures_.find(index); failure != failures_.end()) {
      return Error{failure->second};
    }
    // A sign-in that asks more often than scripted gets an error, which then shows up in the
    // test's result.
    if (index >= replies_.size()) return Error{"no reply scripted"};
    FetchedReply reply = replies_[index];
    // The sign-in judges the cookies by the address the reply came from, so that must be filled in
    // even without a redirect. The change is made on a copy, the script stays as it was.
    if (reply.address.empty()) reply.address = address;
    return reply;
  }

  std::vector<Sent> sent;

 private:
  std::vector<FetchedReply> replies_;
  std::map<std::size_t, std::string> failures_;
};

// Codes and notes go into one list, so a test sees their order as well as their texts.
class RecordingScreen final : public SignInScreen {
 public:
  void show_code(const QrOffer& offer, int number, int codes) override {
    shown.push_back(offer.url + " " + std::to_string(number) + "/" + std::to_string(codes));
  }
  void note(std::string_view line) override { shown.emplace_back(line); }
  std::vector<std::string> shown;
};

// 2023-11-14 22:13:20 UTC, when the sign-in begins.
constexpr std::time_t kCalendarStart = 1'700'000'000;

// Time passes only by sleeping.
class FakeClock final : public SignInClock {
 public:
  TimePoint now() override { return time; }
  // The calendar runs along with the fake time: `time` starts at TimePoint(), so the difference is
  // what has been slept so far. After one sleep of 2 s it gives 1'700'000'002.
  std::chrono::system_clock::time_point calendar_now() override {
    return std::chrono::system_clock::from_time_t(kCalendarStart) + (time - TimePoint());
  }
  // Returns at once. Moving `time` here is what lets a code's lifetime run out in a test.
  void sleep_for(std::chrono::milliseconds duration) override {
    sleeps.push_back(duration);
    time += duration;
  }
  TimePoint time{};
  std::vector<std::chrono::milliseconds> sleeps;
};

// The key goes into the address and into "qrcode_key" alike. The polls must carry it, so different
// keys show which code is being polled.
std::string generate(std::string_view key = "K1") {
  return R"({"code":0,"message":"0","ttl":1,"data":{"url":"https://account.bilibili.com/h5/)"
         R"(account-pc/login/scan?qrcode_key=)" +
         std::string(key) + R"(","qrcode_key":")" + std::string(key) + R"("}})";
}
// `code` is the scan's state inside "data"; the top-level code stays 0.
std::string poll(int code) {
  return R"({"code":0,"message":"0","data":{"url":"","refresh_token":"","timestamp":0,"code":)" +
         std::to_string(code) + R"(,"message":""}})";
}
// Carries the session value in its address and a refresh token, both of which the failure test
// looks for in the error texts. The session itself is taken from the cookies given beside this
// body.
std::string signed_in_poll() {
  return R"({"code":0,"message":"0","data":{"url":"https://passport.biligame.com/x?SESSDATA=)" +
         kSessdata + R"(","refresh_token":"R-secret","timestamp":1,"code":0,"message":""}})";
}
// The two cookies that are wanted stand among others, one of them with a longer name that begins
// like its neighbour's.
std::vector<std::string> session_cookies() {
  return {"DedeUserID=42; Path=/; Domain=bilibili.com", "DedeUserID__ckMd5=ff; Path=/",
          "SESSDATA=" + kSessdata + "; Path=/; Domain=bilibili.com; HttpOnly; Secure",
          "bili_jct=" + kBiliJct + "; Path=/; Domain=bilibili.com", "sid=s1; Path=/"};
}
const std::string kNav = R"({"code":0,"message":"0","data":{"isLogin":true,"uname":"测试"}})";

struct Outcome {
  Expected<SignedIn> result;
  std::vector<std::string> shown;
  std::vector<ScriptedFetcher::Sent> sent;
  std::vector<std::chrono::milliseconds> sleeps;
};

// Screen and clock are new for each run. The fetcher belongs to the caller, who scripts it first;
// its record is copied into the outcome.
Outcome sign_in_with(ScriptedFetcher& fetcher, const SignInTiming& timing = {}) {
  RecordingScreen screen;
  FakeClock clock;
  Expected<SignedIn> result = sign_in(fetcher, screen, clock, timing);
  return {std::move(result), screen.shown, fetcher.sent, clock.sleeps};
}

TEST(SignInTest, ScannedConfirmedAndChecked) {
  ScriptedFetcher fetcher;
  // One reply for the code, four for the polls and one for the check of the session. The second
  // 86090 is there to show that a repeated state is not told again.
  fetcher.add(generate());
  fetcher.add(poll(86101));
  fetcher.add(poll(86090));
  fetcher.add(poll(86090));
  fetcher.add(signed_in_poll(), session_cookies());
  fetcher.add(kNav);

  Outcome outcome = sign_in_with(fetcher);

  ASSERT_TRUE(outcome.result) << outcome.result.error();
  EXPECT_EQ(outcome.result->sessdata, kSessdata);
  EXPECT_EQ(outcome.result->bili_jct, kBiliJct);
  EXPECT_EQ(outcome.result->user_name, "测试");
  // The scan is told once.
  EXPECT_EQ(outcome.shown, (std::vector<std::string>{
                               std::string(kUrl) + " 1/3",
                               "Scanned: confirm the sign-in on your phone.",
                           }));
  const std::string poll_address = std::string(kPollAddress) + "K1";
  // Must hold before the entries are read by index: one request for the code, four polls, one
  // check.
  ASSERT_EQ(outcome.sent.size(), 6u);
  EXPECT_EQ(outcome.sent[0].address, kGenerateAddress);
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(outcome.sent[i].address, poll_address);
  EXPECT_EQ(outcome.sent[5].address, kNavAddress);
  EXPECT_EQ(outcome.sent[5].cookie, "SESSDATA=" + kSessdata);
  // The session cookie goes out with the last request only; the five before it carry none.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(outcome.sent[i].cookie, "");
  // The first poll at once, then one every 2 s.
  EXPECT_EQ(outcome.sleeps, std::vector<std::chrono::milliseconds>(3, std::chrono::seconds(2)));
}

TEST(SignInTest, AFreshCodeAfterEachExpiryThenGivesUp) {
  ScriptedFetcher fetcher;
  // Each code is polled twice, once unscanned and once expired, which makes three requests per
  // code.
  for (const char* key : {"K1", "K2", "K3"}) {
    fetcher.add(generate(key));
    fetcher.add(poll(86101));
    fetcher.add(poll(86038));
  }
  Outcome outcome = sign_in_with(fetcher);

  ASSERT_FALSE(outcome.result);
  EXPECT_EQ(outcome.result.error(),
            "the QR code expired 3 times without being scanned and confirmed; run the login "
            "again");
  // Just the three codes and no separate note about an expiry: the number passed to show_code() is
  // what tells the user.
  ASSERT_EQ(outcome.shown.size(), 3u);
  EXPECT_TRUE(outcome.shown[1].ends_with("qrcode_key=K2 2/3")) << outcome.shown[1];
  EXPECT_TRUE(outcome.shown[2].ends_with("qrcode_key=K3 3/3")) << outcome.shown[2];
  EXPECT_EQ(outcome.sent.size(), 9u);
  // Requests 6 to 8 belong to the third code: 6 fetches it, 7 is its first poll and must already
  // use the new key.
  EXPECT_EQ(outcome.sent[7].address, std::string(kPollAddress) + "K3");
}

TEST(SignInTest, CookiesAsTheRepliesHostAndTheCalendarSayThem) {
  ScriptedFetcher fetcher;
  fetcher.add(generate());
  // Deleted, then set anew; gone an hour ago; set for a second more; for another domain.
  fetcher.add(signed_in_poll(),
              {"SESSDATA=; Max-Age=0; Domain=bilibili.com",
               "SESSDATA=" + kSessdata + "; Domain=.BiliBili.com; Max-Age=1",
               "bili_jct=old; Expires=Tue, 14 Nov 2023 21:13:20 GMT",
               "bili_jct=" + kBiliJct + "; Expires=Tue, 14 Nov 2023 22:13:21 GMT",
               "bili_jct=other; Domain=bilibili.com.evil.example"},
              200, "https://passport.bilibili.com/x/passport-login/web/qrcode/poll?k=1");
  fetcher.add(kNav);
  Outcome outcome = sign_in_with(fetcher);
  ASSERT_TRUE(outcome.result) << outcome.result.error();
  EXPECT_EQ(outcome.result->sessdata, kSessdata);
  EXPECT_EQ(outcome.result->bili_jct, kBiliJct);
}

TEST(SignInTest, SignsInWithTheSecondCode) {
  ScriptedFetcher fetcher;
  fetcher.add(generate("K1"));
  fetcher.add(poll(86038));
  fetcher.add(generate("K2"));
  fetcher.add(signed_in_poll(), session_cookies());
  fetcher.add(kNav);
  Outcome outcome = sign_in_with(fetcher);
  ASSERT_TRUE(outcome.result) << outcome.result.error();
  // Index 3 follows the first code, its expired poll and the second code, so it is the poll that
  // gets confirmed.
  EXPECT_EQ(outcome.sent[3].address, std::string(kPollAddress) + "K2");
}

TEST(SignInTest, ACodeTheServiceNeverExpiresIsGivenUpByTheClient) {
  ScriptedFetcher fetcher;
  SignInTiming timing;
  timing.codes = 2;
  // Not a multiple of the 2 s between polls, so the end falls between two of them.
  timing.code_lifetime = std::chrono::seconds(7);
  for (int code = 0; code < 2; ++code) {
    fetcher.add(generate());
    // Exactly as many as are used. A sixth poll of the first code would get the second code's
    // reply, and one of the second code would find nothing scripted.
    for (int i = 0; i < 5; ++i) fetcher.add(poll(86101));
  }
  Outcome outcome = sign_in_with(fetcher, timing);
  ASSERT_FALSE(outcome.result);
  // Polls at 0, 2, 4 and 6 s; at 8 s the code is past its 7 s.
  EXPECT_EQ(outcome.sent.size(), 2u * (1 + 5));
  EXPECT_EQ(outcome.result.error(),
            "the QR code expired 2 times without being scanned and confirmed; run the login "
            "again");
}

TEST(SignInTest, FailuresEndTheSignIn) {
  struct Case {
    const char* name;
    std::function<void(ScriptedFetcher&)> script;
    std::string error;
  };
  // Builds a script that differs only in the confirmed poll's cookies. The inner lambda captures
  // them by copy, because the parameter is gone by the time the script runs. The good check reply
  // at the end means that cookies wrongly accepted would lead to a full sign-in, and the case
  // would fail.
  auto after_confirmation = [](std::vector<std::string> cookies) {
    return [cookies](ScriptedFetcher& f) {
      f.add(generate());
      f.add(signed_in_poll(), cookies);
      f.add(kNav);
    };
  };
  // The texts show where a failure arose. One from the fetcher is passed on unchanged; one from
  // reading a reply gets the step in front and the HTTP status behind; one from the cookies gets
  // the step but no status. The 502 page is reported as not being JSON, with its status at the
  // end.
  const Case cases[] = {
      {"generate fails",
       [](ScriptedFetcher& f) { f.add_failure("Get \"https://passport/\": refused"); },
       "Get \"https://passport/\": refused"},
      {"generate not JSON", [](ScriptedFetcher& f) { f.add("<html>502</html>", {}, 502); },
       "the QR code request: the reply is not JSON (invalid character '<' looking for "
       "beginning of value at offset 0) (HTTP status 502)"},
      {"poll fails",
       [](ScriptedFetcher& f) {
         f.add(generate());
         f.add_failure("Get \"poll\": Operation timed out");
       },
       "Get \"poll\": Operation timed out"},
      {"poll not JSON",
       [](ScriptedFetcher& f) {
         f.add(generate());
         f.add("nope");
       },
       "the sign-in poll: the reply is not JSON (invalid character 'o' in literal null "
       "(expecting 'u') at offset 1) (HTTP status 200)"},
      {"unknown state",
       [](ScriptedFetcher& f) {
         f.add(generate());
         f.add(poll(86000));
       },
       "the sign-in poll: the service answered code 86000 (HTTP status 200)"},
      {"no cookies", after_confirmation({}),
       "the sign-in reply: the reply sets no cookie SESSDATA"},
      {"no bili_jct", after_confirmation({"SESSDATA=s; Path=/"}),
       "the sign-in reply: the reply sets no cookie bili_jct"},
      {"control character",
       after_confirmation({"SESSDATA=s\x1b[2Jx; Path=/", "bili_jct=" + kBiliJct}),
       "the sign-in reply: the cookie SESSDATA is empty or holds a character that a cookie "
       "value may not hold"},
      {"semicolon", after_confirmation({"SESSDATA=s", "bili_jct=\"a;b\""}),
       "the sign-in reply: the cookie bili_jct holds a \";\""},
      // The cookies count as the reply's host and the calendar say.
      {"another site's domain",
       after_confirmation({"SESSDATA=s; Domain=evil.example", "bili_jct=" + kBiliJct}),
       "the sign-in reply: the reply sets no cookie SESSDATA"},
      {"expired an hour ago",
       after_confirmation(
           {"SESSDATA=s; Expires=Tue, 14 Nov 2023 21:13:20 GMT", "bili_jct=" + kBiliJct}),
       "the sign-in reply: the reply sets no cookie SESSDATA"},
      {"plain http",
       [](ScriptedFetcher& f) {
         f.add(generate());
         // The cookies are the good ones from the successful test; only the scheme of the reply's
         // address differs.
         f.add(signed_in_poll(), session_cookies(), 200, "http://passport.bilibili.com/poll");
       },
       "the sign-in reply: the reply did not come over HTTPS: its cookies are not taken"},
      {"not signed in",
       [](ScriptedFetcher& f) {
         f.add(generate());
         f.add(signed_in_poll(), session_cookies());
         // The cookies were accepted, so this is the one case that gets as far as the check of the
         // session.
         f.add(R"({"code":0,"data":{"isLogin":false}})");
       },
       "the check of the new session: the service says the new session is not signed in "
       "(HTTP status 200)"},
  };
  for (const Case& c : cases) {
    ScriptedFetcher fetcher;
    c.script(fetcher);
    Outcome outcome = sign_in_with(fetcher);
    ASSERT_FALSE(outcome.result) << c.name;
    EXPECT_EQ(outcome.result.error(), c.error) << c.name;
    // No secret in any failure.
    for (const std::string& secret : {kSessdata, kBiliJct, std::string("R-secret")}) {
      // Asked apart from the comparison above, so that an expected text that came to contain one
      // of these values would still fail.
      EXPECT_EQ(outcome.result.error().find(secret), std::string::npos) << c.name;
    }
  }
}

}  // namespace
}  // namespace bfs
