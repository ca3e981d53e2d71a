#include "http/reply_end.h"

namespace bfs {

bool end_with_complete_reply(bool request_body_sent,
                             std::chrono::steady_clock::duration since_complete) {
  return !request_body_sent || since_complete >= kCompleteReplyGrace;
}

}  // namespace bfs
