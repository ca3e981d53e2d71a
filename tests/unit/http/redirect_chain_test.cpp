#include "http/redirect_chain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

namespace bfs {
namespace {

const std::string kUpload = "https://api.bilibili.com/x/dynamic/feed/draw/upload_bfs";

struct FakeReply {
  long status = 200;
  std::string location;
  std::string body;
};

// A server scripted reply by reply, keeping every request it was sent. Past its script it
// answers what it answered last; a chain that never stops fails instead of hanging.
struct ScriptedServer {
  std::vector<Expected<FakeReply>> script;
  std::vector<Request> received;

  Expected<FakeReply> operator()(const Request& request) {
    received.push_back(request);
    if (received.size() > 2 * kMaxRequests) return Error{"the chain went on and on"};
    return script[std::min(received.size(), script.size()) - 1];
  }
  std::vector<std::string> addresses() const {
    std::vector<std::string> out;
    for (const Request& request : received) out.push_back(request.method + " " + request.address);
    return out;
  }
};

Request upload_request() { return Request{"POST", kUpload, {{"Cookie", "SESSDATA=t"}}, true}; }

FakeReply redirect(long status, std::string location) {
  return FakeReply{status, std::move(location), "the redirect's own body"};
}

TEST(RedirectChainTest, FollowsUntilAReplyIsHandedOn) {
  ScriptedServer server{{redirect(307, "/again"), redirect(303, "https://up.example/result?x=1"),
                         redirect(302, "/final"), FakeReply{200, "", "the reply"}},
                        {}};
  Expected<FollowedReply<FakeReply>> done =
      follow_redirects<FakeReply>(upload_request(), RedirectPolicy{}, server);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->reply.body, "the reply");
  EXPECT_EQ(done->request.address, "https://up.example/final");
  EXPECT_EQ(server.addresses(), (std::vector<std::string>{
                                    "POST " + kUpload,
                                    "POST https://api.bilibili.com/again",
                                    "GET https://up.example/result?x=1",
                                    "GET https://up.example/final",
                                }));
  // What each request carries is the rules' (redirect_test.cpp); the chain hands it on.
  EXPECT_NE(find_header(server.received[1].headers, "Cookie"), nullptr);
  EXPECT_EQ(find_header(server.received[2].headers, "Cookie"), nullptr);
}

TEST(RedirectChainTest, EndsWhereTheExchangeFails) {
  const std::string stopped = "Post \"https://api.bilibili.com/hop\": stopped after 10 redirects";
  struct Case {
    const char* name;
    std::vector<Expected<FakeReply>> script;
    std::string error;
    std::size_t requests;  // how many were sent
  };
  const Case cases[] = {
      {"a failed request, passed on as it is",
       {redirect(302, "/next"), Error{"Post \"https://api.bilibili.com/next\": refused"}},
       "Post \"https://api.bilibili.com/next\": refused",
       2},
      // Named by the exchange's method and the address of the request the redirect answered.
      {"a redirect without Location, after one that made the upload a GET",
       {redirect(303, "/result"), redirect(302, "")},
       "Post \"https://api.bilibili.com/result\": 302 response missing Location header",
       2},
      {"a Location of another scheme",
       {redirect(308, "ftp://files.example/a")},
       "Post \"" + kUpload + "\": unsupported protocol scheme \"ftp\"",
       1},
      {"a redirect for ever: ten requests at most", {redirect(302, "/hop")}, stopped, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server{c.script, {}};
    Expected<FollowedReply<FakeReply>> done =
        follow_redirects<FakeReply>(upload_request(), RedirectPolicy{}, server);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), c.error);
    EXPECT_EQ(server.received.size(), c.requests);
  }
}

TEST(RedirectChainTest, NothingGoesOffThePolicysHosts) {
  const std::string first = "https://passport.bilibili.com/x/qrcode/poll?k=1";
  const std::string off =
      ", off the service's addresses (https://passport.bilibili.com, "
      "https://api.bilibili.com); not followed";
  const RedirectPolicy policy{
      "GET", std::vector<std::string>{"passport.bilibili.com", "api.bilibili.com"}};
  struct Case {
    const char* location;
    std::string error;  // "" when followed
  };
  const Case cases[] = {
      {"https://api.bilibili.com/x/nav", ""},
      {"/again", ""},
      {"https://evil.example/x", "redirected to https://evil.example/x" + off},
      {"http://passport.bilibili.com/x", "redirected to http://passport.bilibili.com/x" + off},
      // The rules' own failure comes first.
      {"ftp://api.bilibili.com/x", "unsupported protocol scheme \"ftp\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location);
    ScriptedServer server{{redirect(302, c.location), FakeReply{}}, {}};
    Expected<FollowedReply<FakeReply>> done =
        follow_redirects<FakeReply>(Request{"GET", first, {}, false}, policy, server);
    if (c.error.empty()) {
      ASSERT_TRUE(done) << done.error();
      EXPECT_EQ(server.received.size(), 2u);
    } else {
      ASSERT_FALSE(done);
      EXPECT_EQ(done.error(), "Get \"" + first + "\": " + c.error);
      EXPECT_EQ(server.received.size(), 1u) << "nothing is sent off the hosts";
    }
  }

  // Without hosts in the policy, another host is followed.
  ScriptedServer server{{redirect(302, "https://evil.example/x"), FakeReply{}}, {}};
  EXPECT_TRUE(follow_redirects<FakeReply>(upload_request(), RedirectPolicy{}, server));
  EXPECT_EQ(server.received.size(), 2u);
}

}  // namespace
}  // namespace bfs
