// When the program ends a transfer itself because its reply is complete. libcurl 7.88 goes on
// sending a request body after a complete reply, into a stream or a connection the server may
// never read again (it answered early); the program keeps the reply and ends the transfer, and
// the connection is not used again. No I/O.
#pragma once

#include <chrono>
#include <optional>

namespace bfs {

// How long a transfer whose reply is complete may go on before the program ends it. libcurl
// ends it itself at once when nothing of the request is left to send.
inline constexpr std::chrono::milliseconds kCompleteReplyGrace{1000};

// With the reply complete: whether to end the transfer now. At once when part of the request
// body has not gone out yet; else once the grace has passed (the last of the body may be stuck
// in a connection the server no longer reads).
bool end_with_complete_reply(bool request_body_sent,
                             std::chrono::steady_clock::duration since_complete);

// The same question for one transfer, asked at each of its callbacks once its reply is
// complete: the grace runs from the first time the reply was seen complete, not from each look.
class CompleteReplyClock {
 public:
  bool end_now(bool request_body_sent, std::chrono::steady_clock::time_point now);

 private:
  std::optional<std::chrono::steady_clock::time_point> complete_since_;
};

}  // namespace bfs
