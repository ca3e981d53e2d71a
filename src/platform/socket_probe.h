// Whether a socket that libcurl is connecting has finished its TCP connect.
#pragma once

#include <curl/curl.h>

namespace bfs {

// True once the socket has a peer; false while it connects, or when it is closed.
bool socket_connected(curl_socket_t socket);

}  // namespace bfs
