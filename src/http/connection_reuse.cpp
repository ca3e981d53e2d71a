/*
 * Stateless checks that judge from protocol, socket state and write counts whether a connection
 * can carry a request.
 */
#include "http/connection_reuse.h"

namespace bfs {

WireProtocol protocol_of_status_line(std::string_view line) {
  if (line.starts_with("HTTP/2")) return WireProtocol::kHttp2;
  if (line.starts_with("HTTP/1.")) return WireProtocol::kHttp1;
  return WireProtocol::kUnknown;
}

bool may_carry_request(WireProtocol protocol, IdleSocket look) {
  if (look.closed_by_peer) return false;
  return !(protocol == WireProtocol::kHttp1 && look.data_waiting);
}

bool held_back(std::optional<std::uint64_t> written_when_ready,
               std::optional<std::uint64_t> written_after_head) {
  // Presence is tested first, because reading an empty optional is undefined; counts 120 and 120
  // give true.
  return written_when_ready && written_after_head && *written_when_ready == *written_after_head;
}

}  // namespace bfs
