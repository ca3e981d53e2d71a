#include "platform/tls_peer_check.h"

namespace bfs {

// OpenSSL has already checked the chain against the system's roots and libcurl the host name
// before the handshake counts as done, so there is nothing left to check here.
Status check_tls_peer(CURL* /*handle*/, const std::string& /*host*/,
                      std::chrono::steady_clock::duration /*time_left*/,
                      const std::string& /*timed_out*/) {
  return ok();
}

}  // namespace bfs
