// Whether a connection kept from an earlier request can carry the next one. libcurl 7.88
// takes some dead connections for live ones and sends into them, and it can hand a request
// to an HTTP/2 connection that will never open a stream for it; the program looks for itself
// and, where the connection cannot carry the request and nothing of the request has been
// written, drops it and sends on a new one. No I/O.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace bfs {

// What an idle connection's socket shows (platform/socket_probe.h looks).
struct IdleSocket {
  bool data_waiting = false;    // bytes from the peer wait to be read
  bool closed_by_peer = false;  // the peer has ended its side (FIN), reset it, or it failed
};

// The protocol a connection speaks, as its replies show.
enum class WireProtocol { kUnknown, kHttp1, kHttp2 };

// From a reply's status line ("HTTP/1.1 200 OK", "HTTP/2 200").
WireProtocol protocol_of_status_line(std::string_view line);

// Whether a kept connection, looked at just before a request would go out on it, may carry
// the request. One the server has closed may not. An idle HTTP/1.1 connection with bytes
// waiting may not either: a server sends nothing unasked there but a TLS close_notify before
// it closes. On HTTP/2, frames of the server's own (settings, pings) may wait; libcurl reads
// them.
bool may_carry_request(WireProtocol protocol, IdleSocket look);

// Whether a request was held back by the connection it was given to: nothing at all was
// written into the connection's socket from the moment it was ready for the request until
// libcurl had handed the request head over (an HTTP/2 server that allows no new stream).
// Unknown counts (`nullopt`) never say so.
bool held_back(std::optional<std::uint64_t> written_when_ready,
               std::optional<std::uint64_t> written_after_head);

}  // namespace bfs
