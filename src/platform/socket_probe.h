// Looks at the sockets of libcurl's connections from the outside, taking nothing from them:
// whether a connect has finished, what an idle connection holds, and how much has been
// written to one.
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <optional>

#include "http/connection_reuse.h"  // IdleSocket

namespace bfs {

// True once the socket has a peer; false while it connects, or when it is closed.
bool socket_connected(curl_socket_t socket);

// The local port of a socket; nothing when it is not an open, bound socket.
std::optional<int> socket_local_port(curl_socket_t socket);

// Looks without waiting and without reading anything.
IdleSocket look_at_idle_socket(curl_socket_t socket);

// How many bytes have been written into the socket so far, sent or still queued (a count that
// grows with every write and only then); nothing where the system does not tell.
std::optional<std::uint64_t> bytes_written(curl_socket_t socket);

}  // namespace bfs
