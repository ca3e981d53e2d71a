/*
 * Decides whether a transfer with a complete reply ends now, from the request body's progress and
 * the time since a start point that the clock stores.
 */
#include "http/reply_end.h"

namespace bfs {

bool end_with_complete_reply(bool request_body_sent,
                             std::chrono::steady_clock::duration since_complete) {
  return !request_body_sent || since_complete >= kCompleteReplyGrace;
}

bool CompleteReplyClock::end_now(bool request_body_sent,
                                 std::chrono::steady_clock::time_point now) {
  if (!complete_since_) complete_since_ = now;
  return end_with_complete_reply(request_body_sent, now - *complete_since_);
}

}  // namespace bfs
