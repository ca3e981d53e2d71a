/*
 * Checks how a request to the local upload server is let in or refused. The helpers that judge the
 * Host header and the secret are tested alone first, then check_request, which puts the rules in
 * order. The Host comes first and the Origin second, both refused with 403; an unknown path gives
 * 404, a wrong method 405 and a missing secret 401. An accepted request gets a route instead.
 */
#include "serve/request_gate.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace bfs {
namespace {

TEST(RequestGateTest, HostIsOurs) {
  struct Case {
    std::string host;
    std::string listen_host;
    std::uint16_t port;
    bool ours;
  };
  const Case cases[] = {
      {"127.0.0.1:36677", "127.0.0.1", 36677, true},
      {"localhost:36677", "127.0.0.1", 36677, true},
      {"LOCALHOST:36677", "127.0.0.1", 36677, true},
      {"[::1]:36677", "127.0.0.1", 36677, true},
      {"[::1]:36677", "::1", 36677, true},
      {"192.168.1.5:8080", "192.168.1.5", 8080, true},
      {"[fe80::1]:8080", "fe80::1", 8080, true},
      {"[FE80::1]:8080", "fe80::1", 8080, true},
      {"localhost", "127.0.0.1", 80, true},  // the default port goes without
      // A name that a page's DNS points here, another port, or no port.
      {"evil.example:36677", "127.0.0.1", 36677, false},
      {"127.0.0.1:36678", "127.0.0.1", 36677, false},
      {"127.0.0.1", "127.0.0.1", 36677, false},
      {"localhost.:36677", "127.0.0.1", 36677, false},
      {"127.0.0.1:36677.evil.example", "127.0.0.1", 36677, false},
      {"::1:36677", "::1", 36677, false},
      {"0.0.0.0:36677", "0.0.0.0", 36677, true},
      {"192.168.1.5:36677", "0.0.0.0", 36677, false},  // the wildcard names no address
      {"", "127.0.0.1", 36677, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(host_is_ours(c.host, c.listen_host, c.port), c.ours)
        << c.host << " / " << c.listen_host << ":" << c.port;
  }
}

TEST(RequestGateTest, SecretPresented) {
  const std::string secret = "s3cret";
  struct Case {
    RequestHead head;
    bool presented;
  };
  // Starts from an empty head, so a row holds just the fields that its function sets and shows
  // which of them was enough.
  auto with = [](auto&& set) {
    RequestHead head;
    set(head);
    return head;
  };
  // For Authorization the scheme may be in any case and extra spaces are ignored, but
  // "Bearers3cret" without a space is refused. The secret itself is compared with its case and at
  // full length: one character less or more fails.
  const Case cases[] = {
      {with([](RequestHead& h) { h.authorization = "Bearer s3cret"; }), true},
      {with([](RequestHead& h) { h.authorization = "bearer   s3cret "; }), true},
      {with([](RequestHead& h) { h.picgo_secret = "s3cret"; }), true},
      {with([](RequestHead& h) { h.key_parameter = "s3cret"; }), true},
      {with([](RequestHead& h) { h.secret_parameter = "s3cret"; }), true},
      // One right among wrong ones is enough.
      {with([](RequestHead& h) {
         h.authorization = "Bearer nope";
         h.key_parameter = "s3cret";
       }),
       true},
      {with([](RequestHead&) {}), false},
      {with([](RequestHead& h) { h.authorization = "Basic s3cret"; }), false},
      {with([](RequestHead& h) { h.authorization = "Bearers3cret"; }), false},
      {with([](RequestHead& h) { h.authorization = "s3cret"; }), false},
      {with([](RequestHead& h) { h.picgo_secret = "s3cre"; }), false},
      {with([](RequestHead& h) { h.picgo_secret = "s3crets"; }), false},
      {with([](RequestHead& h) { h.picgo_secret = "S3CRET"; }), false},
      {with([](RequestHead& h) { h.key_parameter = ""; }), false},
  };
  int row = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(secret_presented(c.head, secret), c.presented) << "row " << row++;
  }
}

TEST(RequestGateTest, Verdicts) {
  // The last field is left empty, so this policy asks for no secret; with_secret differs in that
  // alone.
  GatePolicy policy{36677, "127.0.0.1", {"app://obsidian.md", "http://localhost:3000"}, {}};
  GatePolicy with_secret = policy;
  with_secret.secret = "s3cret";
  struct Case {
    std::string name;
    RequestHead head;
    const GatePolicy* policy;
    std::optional<Route> route;
    int status;  // when refused
    std::optional<std::string> allow_origin;
    // Just a part, so the rest of the wording may change. An empty part is found in any message
    // and checks nothing.
    std::string message_part;
  };
  // The defaults describe a program that is not a browser: the right Host and no Origin, which is
  // no reason to refuse. An empty `host` means that the header is missing.
  auto request = [](std::string_view method, std::string_view path,
                    std::optional<std::string_view> origin = std::nullopt,
                    std::optional<std::string_view> host = "127.0.0.1:36677") {
    RequestHead head;
    head.method = method;
    head.path = path;
    head.host = host;
    head.origin = origin;
    return head;
  };
  // Takes the head by value and fills one of the places where the secret may stand.
  auto keyed = [&](RequestHead head) {
    head.key_parameter = "s3cret";
    return head;
  };
  // OPTIONS is a preflight only with an allowed Origin, and then for any path; without an Origin
  // it is a wrong method. Origins match as a whole, so neither a longer host name nor a path after
  // it passes. The "foreign origin" row also lacks the secret and still gets 403, which shows that
  // the Origin is checked before it. A heartbeat needs no secret.
  const Case cases[] = {
      {"upload", request("POST", "/upload"), &policy, Route::kUpload, 200, {}, ""},
      {"heartbeat", request("POST", "/heartbeat"), &policy, Route::kHeartbeat, 200, {}, ""},
      {"allowed origin", request("POST", "/upload", "app://obsidian.md"), &policy, Route::kUpload,
       200, "app://obsidian.md", ""},
      {"allowed origin as sent", request("POST", "/upload", "HTTP://LocalHost:3000"), &policy,
       Route::kUpload, 200, "HTTP://LocalHost:3000", ""},
      {"preflight", request("OPTIONS", "/upload", "app://obsidian.md"), &policy, Route::kPreflight,
       200, "app://obsidian.md", ""},
      {"preflight of any path", request("OPTIONS", "/x", "app://obsidian.md"), &policy,
       Route::kPreflight, 200, "app://obsidian.md", ""},
      // The Host first, whatever else the request holds.
      {"rebinding",
       request("POST", "/upload", "app://obsidian.md", "evil.example:36677"),
       &policy,
       std::nullopt,
       403,
       {},
       "the Host header \"evil.example:36677\""},
      {"no host",
       request("POST", "/upload", std::nullopt, std::nullopt),
       &policy,
       std::nullopt,
       403,
       {},
       "no Host header"},
      // Then the Origin, before route, method and secret.
      {"foreign origin",
       request("POST", "/upload", "https://evil.example"),
       &with_secret,
       std::nullopt,
       403,
       {},
       "origin \"https://evil.example\" are not allowed (bfs-upload serve --allow-origin "
       "https://evil.example allows them)"},
      {"null origin",
       request("POST", "/upload", "null"),
       &policy,
       std::nullopt,
       403,
       {},
       "origin \"null\" are not allowed"},
      {"foreign preflight",
       request("OPTIONS", "/upload", "https://evil.example"),
       &policy,
       std::nullopt,
       403,
       {},
       "not allowed"},
      {"look-alike origin",
       request("POST", "/upload", "app://obsidian.md.evil.example"),
       &policy,
       std::nullopt,
       403,
       {},
       "not allowed"},
      {"origin with a path",
       request("POST", "/upload", "app://obsidian.md/x"),
       &policy,
       std::nullopt,
       403,
       {},
       "not allowed"},
      {"unknown path",
       request("POST", "/upload/"),
       &policy,
       std::nullopt,
       404,
       {},
       "no such path: /upload/"},
      {"get", request("GET", "/upload"), &policy, std::nullopt, 405, {}, "use POST"},
      {"options without origin",
       request("OPTIONS", "/upload"),
       &policy,
       std::nullopt,
       405,
       {},
       "use POST"},
      {"no secret",
       request("POST", "/upload"),
       &with_secret,
       std::nullopt,
       401,
       {},
       "secret is missing or wrong"},
      {"secret", keyed(request("POST", "/upload")), &with_secret, Route::kUpload, 200, {}, ""},
      {"heartbeat without secret",
       request("POST", "/heartbeat"),
       &with_secret,
       Route::kHeartbeat,
       200,
       {},
       ""},
  };
  for (const Case& c : cases) {
    GateVerdict verdict = check_request(c.head, *c.policy);
    EXPECT_EQ(verdict.route, c.route) << c.name;
    // The status counts for refusals alone; the 200 in the other rows is not compared.
    if (!c.route) {
      EXPECT_EQ(verdict.status, c.status) << c.name;
    }
    EXPECT_EQ(verdict.allow_origin, c.allow_origin) << c.name;
    EXPECT_NE(verdict.message.find(c.message_part), std::string::npos)
        << c.name << ": " << verdict.message;
  }
}

// What a refusal quotes from the request stays printable and short.
TEST(RequestGateTest, QuotedValuesArePrintableAndBounded) {
  GatePolicy policy{36677, "127.0.0.1", {"app://obsidian.md"}, {}};
  RequestHead head;
  head.method = "POST";
  head.path = "/upload";
  // An ESC sequence and 5000 letters in one value, so the same refusal tests both the cleaning and
  // the shortening.
  const std::string host = "evil\x1b[2J" + std::string(5000, 'x');
  head.host = host;
  GateVerdict verdict = check_request(head, policy);
  EXPECT_EQ(verdict.message.find('\x1b'), std::string::npos);
  // The host alone is over 5000 characters, so staying under 400 is possible only if it is cut;
  // the limit leaves room for the fixed words around it.
  EXPECT_LT(verdict.message.size(), 400u);
}

}  // namespace
}  // namespace bfs
