/*
 * Takes a SetupClock through made-up moments of setting up a request and checks which time limit
 * has run out. start() gets the time and the kind of proxy, then check() gets the current time and
 * whether the connection stands and the proxy has answered. The answer is nullopt while there is
 * time and a failure text once a limit is reached. Since the time is passed in, an hour passes
 * without waiting. ready() ends the limits when the request goes out, and new_connection() may
 * begin them again.
 */
#include "http/setup_limits.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace bfs {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// What the progress callback saw at one moment, counted from the start of the request.
struct Look {
  milliseconds at;
  bool connected;
  bool proxy_answered;
};

struct Case {
  const char* name;
  ProxyKind proxy;
  std::vector<Look> looks;
  std::optional<std::string> cause;  // of the last look; the earlier ones give none
};

TEST(SetupLimitsTest, EachPartHasItsOwnLimit) {
  // A limit counts as run out at the very moment it is reached: a connect passes at 29 s and fails
  // at 30 s. The next part is timed from the look that first saw the one before it done. Connected
  // at 1 s, the handshake passes at 10.9 s and fails at 11 s; connected at 25 s, it may go on
  // until 35 s, so 34 s passes. With a CONNECT proxy the answer seen at 50 s starts the
  // handshake's 10 s, which end at 60 s.
  const Case cases[] = {
      {"connect in time", ProxyKind::kNone, {{seconds(29), false, false}}, std::nullopt},
      {"connect too slow",
       ProxyKind::kNone,
       {{seconds(30), false, false}},
       "connect timed out after 30 s"},
      {"handshake in time",
       ProxyKind::kNone,
       {{seconds(1), true, false}, {milliseconds(10'900), true, false}},
       std::nullopt},
      {"handshake stalled",
       ProxyKind::kNone,
       {{seconds(1), true, false}, {seconds(11), true, false}},
       "TLS handshake timed out after 10 s"},
      // A slow connect does not shorten the handshake's own limit.
      {"handshake after a slow connect",
       ProxyKind::kNone,
       {{seconds(25), true, false}, {seconds(34), true, false}},
       std::nullopt},
      {"proxy answers in time",
       ProxyKind::kConnect,
       {{seconds(1), true, false}, {seconds(60), true, false}},
       std::nullopt},
      {"proxy never answers",
       ProxyKind::kConnect,
       {{seconds(1), true, false}, {seconds(61), true, false}},
       "proxy's answer to CONNECT timed out after 60 s"},
      {"handshake after the proxy's answer",
       ProxyKind::kConnect,
       {{seconds(1), true, false}, {seconds(50), true, true}, {seconds(60), true, true}},
       "TLS handshake timed out after 10 s"},
      {"socks negotiation and handshake share a limit",
       ProxyKind::kSocks,
       {{seconds(1), true, false}, {seconds(40), true, false}},
       std::nullopt},
      {"socks stalled",
       ProxyKind::kSocks,
       {{seconds(1), true, false}, {seconds(41), true, false}},
       "SOCKS negotiation and TLS handshake timed out after 40 s"},
  };
  for (const Case& c : cases) {
    SetupClock clock;
    // The zero time point is as good as another, since the looks are offsets from it.
    SetupClock::TimePoint start{};
    clock.start(start, c.proxy);
    std::optional<std::string> cause;
    for (std::size_t i = 0; i < c.looks.size(); ++i) {
      const Look& look = c.looks[i];
      // The looks must be passed in order of time, because the clock learns when a part began from
      // the look that first reports it.
      cause = clock.check(start + look.at, look.connected, look.proxy_answered);
      if (i + 1 < c.looks.size()) {
        EXPECT_EQ(cause, std::nullopt) << c.name << ", look " << i;
      }
    }
    EXPECT_EQ(cause, c.cause) << c.name;
  }
}

// The server's certificate is checked after the handshake, within what is left of its limit.
TEST(SetupLimitsTest, TheCertificateCheckHasWhatIsLeftOfTheHandshakeLimit) {
  struct Row {
    const char* name;
    ProxyKind proxy;
    std::vector<Look> looks;
    milliseconds checked_at;
    // Expected at checked_at: the limit minus the time since its part began, and zero rather than
    // a negative time once it is over.
    milliseconds left;
    const char* cause;  // when it runs out
  };
  // Connected at 1 s with a limit of 10 s, a check at 4 s has 1 + 10 - 4 = 7 s left. At 12 s the
  // sum would be -1 s, and 0 is expected. If no look saw the handshake begin, it counts as
  // beginning at the check and has its full 10 s. For SOCKS the shared limit gives 1 + 40 - 11 =
  // 30 s.
  const Row rows[] = {
      {"from the handshake's start",
       ProxyKind::kNone,
       {{seconds(1), true, false}},
       seconds(4),
       seconds(7),
       "TLS handshake timed out after 10 s"},
      {"a slow connect takes nothing",
       ProxyKind::kNone,
       {{seconds(25), true, false}},
       milliseconds(25'500),
       milliseconds(9'500),
       "TLS handshake timed out after 10 s"},
      {"nothing left",
       ProxyKind::kNone,
       {{seconds(1), true, false}},
       seconds(12),
       seconds(0),
       "TLS handshake timed out after 10 s"},
      {"a start no look saw counts as now",
       ProxyKind::kNone,
       {{seconds(1), false, false}},
       seconds(5),
       seconds(10),
       "TLS handshake timed out after 10 s"},
      {"after the proxy's answer",
       ProxyKind::kConnect,
       {{seconds(1), true, false}, {seconds(20), true, true}},
       seconds(25),
       seconds(5),
       "TLS handshake timed out after 10 s"},
      {"an answer no look saw",
       ProxyKind::kConnect,
       {{seconds(1), true, false}},
       seconds(30),
       seconds(10),
       "TLS handshake timed out after 10 s"},
      {"socks shares its limit with the negotiation",
       ProxyKind::kSocks,
       {{seconds(1), true, false}},
       seconds(11),
       seconds(30),
       "SOCKS negotiation and TLS handshake timed out after 40 s"},
  };
  for (const Row& row : rows) {
    SetupClock clock;
    SetupClock::TimePoint start{};
    clock.start(start, row.proxy);
    for (const Look& look : row.looks) {
      // These looks put the clock into the state the row is about, so none of them may time out
      // already.
      EXPECT_EQ(clock.check(start + look.at, look.connected, look.proxy_answered), std::nullopt)
          << row.name;
    }
    EXPECT_EQ(clock.handshake_time_left(start + row.checked_at), row.left) << row.name;
    // The text depends on the kind of proxy and not on the time left: it is the same in the rows
    // with 7 s and with 0 s left.
    EXPECT_EQ(clock.handshake_timed_out(), row.cause) << row.name;
  }
}

TEST(SetupLimitsTest, NoLimitOnceTheRequestGoesOut) {
  SetupClock clock;
  SetupClock::TimePoint start{};
  clock.start(start, ProxyKind::kNone);
  EXPECT_TRUE(clock.running());
  // From here on the setup limits no longer apply, so the check an hour later finds nothing to
  // report.
  clock.ready();
  EXPECT_FALSE(clock.running());
  EXPECT_EQ(clock.check(start + seconds(3600), true, false), std::nullopt);
  // A fresh connection for a retry starts the connect anew.
  clock.new_connection(start + seconds(3600));
  // The new connect began at 3600 s, so its 30 s end at 3630 s: one second earlier passes, and
  // that moment fails.
  EXPECT_EQ(clock.check(start + seconds(3629), false, false), std::nullopt);
  EXPECT_NE(clock.check(start + seconds(3630), false, false), std::nullopt);
}

TEST(SetupLimitsTest, AnotherAddressOfTheSameConnectDoesNotRestartIt) {
  SetupClock clock;
  SetupClock::TimePoint start{};
  clock.start(start, ProxyKind::kNone);
  // The clock is still running here, so this call must not move the start of the connect. At 30 s
  // the limit is reached, though the second address has had 10 s. If the count began anew, a host
  // with many addresses could hold up the request for 30 s on each.
  clock.new_connection(start + seconds(20));
  EXPECT_NE(clock.check(start + seconds(30), false, false), std::nullopt);
}

TEST(SetupLimitsTest, LimitsOfTheCallersChoice) {
  // The order is connect, proxy answer, handshake. The texts below name 2 s and 3 s, which shows
  // that they are built from the limits given and not from fixed words.
  SetupLimits limits{seconds(2), seconds(3), seconds(1)};
  SetupClock::TimePoint start{};
  SetupClock connect(limits);
  connect.start(start, ProxyKind::kNone);
  EXPECT_EQ(connect.check(start + milliseconds(1999), false, false), std::nullopt);
  EXPECT_EQ(connect.check(start + seconds(2), false, false), "connect timed out after 2 s");
  SetupClock proxy_answer(limits);
  proxy_answer.start(start, ProxyKind::kConnect);
  EXPECT_EQ(proxy_answer.check(start + seconds(1), true, false), std::nullopt);
  // The connection was seen at 1 s, so the 3 s for the proxy's answer end at 4 s.
  EXPECT_EQ(proxy_answer.check(start + seconds(4), true, false),
            "proxy's answer to CONNECT timed out after 3 s");
}

TEST(SetupLimitsTest, LibcurlsOwnLimitComesLast) {
  for (SetupLimits limits : {SetupLimits{}, SetupLimits{seconds(2), seconds(3), seconds(1)}}) {
    // whole() must be strictly greater than the parts together, 2 + 3 + 1 = 6 s for the second
    // set. Were it equal or less, libcurl could end a slow setup first, and the text naming the
    // part at fault would be lost.
    EXPECT_GT(limits.whole(), limits.connect + limits.proxy_answer + limits.handshake);
  }
}

}  // namespace
}  // namespace bfs
