// When libcurl may send a request once more: at most once, on a new connection, and only
// after a connection reused from an earlier request failed before any of the request was
// written. libcurl would otherwise try up to five fresh connections, for instance when a
// server refuses every HTTP/2 stream of a request head it will not take. No I/O.
#pragma once

#include <optional>
#include <string>

namespace bfs {

class RetryRule {
 public:
  void start() { *this = RetryRule(); }

  // A connection is ready to carry the request: `new_connection` when libcurl opened it for
  // this request, `anything_written` when some of the request went out on an earlier one.
  // The cause to fail with when the request must not go out (again).
  std::optional<std::string> on_connection_ready(bool new_connection, bool anything_written);

 private:
  int attempts_ = 0;
  bool first_on_reused_connection_ = false;
};

// The failure cause when a request that was written in part would be sent again.
inline constexpr char kNotSentAgain[] =
    "connection closed before the reply after the request was sent; not sending it again";
// The failure cause when a new connection failed before the reply.
inline constexpr char kNotTriedAgain[] =
    "the server ended the exchange before replying; not sending the request again";

}  // namespace bfs
