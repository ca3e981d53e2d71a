/*
 * Feeds a RetryRule the connections one request gets, in order, and checks whether the rule lets
 * the request go ahead (nullopt) or refuses with a text. start() opens a request, and
 * on_connection_ready() follows once for each connection. The cases allow one retry: on a new
 * connection, after a reused one that failed with nothing written.
 */
#include "http/retry_rule.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace bfs {
namespace {

struct Ready {
  bool new_connection;
  bool anything_written;  // of the request, on the connection before
};

TEST(RetryRuleTest, OnceOnANewConnectionAfterAReusedOneFailedUnwritten) {
  struct Case {
    const char* name;
    std::vector<Ready> readies;
    std::optional<std::string> last;  // what the last one gives; the earlier ones go ahead
  };
  // Something already written outweighs the other reason to refuse: new after new gives
  // kNotTriedAgain with {true, false} but kNotSentAgain with {true, true}.
  const Case cases[] = {
      {"first on a new connection", {{true, false}}, std::nullopt},
      {"first on a reused connection", {{false, false}}, std::nullopt},
      {"reused failed unwritten, then new", {{false, false}, {true, false}}, std::nullopt},
      {"reused failed written, then new", {{false, false}, {true, true}}, kNotSentAgain},
      {"new failed unwritten, then new", {{true, false}, {true, false}}, kNotTriedAgain},
      {"new failed written, then new", {{true, false}, {true, true}}, kNotSentAgain},
      {"a second retry", {{false, false}, {true, false}, {true, false}}, kNotTriedAgain},
      {"again on a reused connection", {{false, false}, {false, false}}, kNotTriedAgain},
  };
  for (const Case& c : cases) {
    RetryRule rule;
    rule.start();
    std::optional<std::string> refusal;
    for (std::size_t i = 0; i < c.readies.size(); ++i) {
      refusal =
          rule.on_connection_ready(c.readies[i].new_connection, c.readies[i].anything_written);
      // The earlier connections must be let through, or the last answer would belong to another
      // situation than the case names.
      if (i + 1 < c.readies.size()) {
        EXPECT_EQ(refusal, std::nullopt) << c.name << " " << i;
      }
    }
    EXPECT_EQ(refusal, c.last) << c.name;
  }
}

TEST(RetryRuleTest, StartForgetsTheLastRequest) {
  RetryRule rule;
  rule.start();
  EXPECT_EQ(rule.on_connection_ready(false, false), std::nullopt);
  rule.start();
  EXPECT_EQ(rule.on_connection_ready(true, false), std::nullopt);
  EXPECT_EQ(rule.on_connection_ready(true, false), kNotTriedAgain);
}

}  // namespace
}  // namespace bfs
