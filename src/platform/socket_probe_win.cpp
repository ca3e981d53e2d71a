#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/socket_probe.h"

namespace bfs {

bool socket_connected(curl_socket_t socket) {
  sockaddr_storage peer{};
  int size = sizeof peer;
  return getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &size) == 0;
}

}  // namespace bfs
