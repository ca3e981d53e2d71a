#include "http/reply_end.h"

#include <gtest/gtest.h>

namespace bfs {
namespace {

TEST(ReplyEndTest, ACompleteReplyEndsTheTransfer) {
  using std::chrono::milliseconds;
  struct Case {
    bool body_sent;
    milliseconds since_complete;
    bool end;
  };
  const Case cases[] = {
      // The server answered before it had all of the request: at once.
      {false, milliseconds(0), true},
      // libcurl ends the transfer itself; a transfer that goes on is stuck.
      {true, milliseconds(0), false},
      {true, kCompleteReplyGrace - milliseconds(1), false},
      {true, kCompleteReplyGrace, true},
      // The grace is short: a run never sits on a reply it has for more than a second.
      {true, milliseconds(1000), true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(end_with_complete_reply(c.body_sent, c.since_complete), c.end)
        << c.body_sent << " " << c.since_complete.count();
  }
}

// Asked again at each callback, the clock still counts from the first look at the complete reply.
TEST(ReplyEndTest, TheGraceRunsFromTheFirstLook) {
  using std::chrono::milliseconds;
  const auto first = std::chrono::steady_clock::time_point() + std::chrono::hours(1);
  CompleteReplyClock clock;
  EXPECT_FALSE(clock.end_now(true, first));
  EXPECT_FALSE(clock.end_now(true, first + kCompleteReplyGrace / 2));
  EXPECT_FALSE(clock.end_now(true, first + kCompleteReplyGrace - milliseconds(1)));
  EXPECT_TRUE(clock.end_now(true, first + kCompleteReplyGrace));
  // With part of the body still to go, at once: whenever it is asked.
  CompleteReplyClock unsent;
  EXPECT_TRUE(unsent.end_now(false, first));
}

}  // namespace
}  // namespace bfs
