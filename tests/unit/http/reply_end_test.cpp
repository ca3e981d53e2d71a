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
  };
  for (const Case& c : cases) {
    EXPECT_EQ(end_with_complete_reply(c.body_sent, c.since_complete), c.end)
        << c.body_sent << " " << c.since_complete.count();
  }
}

}  // namespace
}  // namespace bfs
