#include <sys/socket.h>

#include "platform/socket_probe.h"

namespace bfs {

bool socket_connected(curl_socket_t socket) {
  sockaddr_storage peer{};
  socklen_t size = sizeof peer;
  return getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &size) == 0;
}

}  // namespace bfs
