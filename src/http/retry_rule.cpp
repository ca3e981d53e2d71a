/*
 * Counts the connections offered to one request: the first passes, a second only if new, after a
 * reused one, with nothing written; others get a failure cause.
 */
#include "http/retry_rule.h"

namespace bfs {

std::optional<std::string> RetryRule::on_connection_ready(bool new_connection,
                                                          bool anything_written) {
  ++attempts_;
  if (attempts_ == 1) {
    first_on_reused_connection_ = !new_connection;
    return std::nullopt;
  }
  if (anything_written) return std::string(kNotSentAgain);
  if (attempts_ == 2 && first_on_reused_connection_ && new_connection) return std::nullopt;
  return std::string(kNotTriedAgain);
}

}  // namespace bfs
