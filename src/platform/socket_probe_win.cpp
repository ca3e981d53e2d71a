#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/socket_probe.h"

namespace bfs {

bool socket_connected(curl_socket_t socket) {
  sockaddr_storage peer{};
  int size = sizeof peer;
  return getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &size) == 0;
}

std::optional<int> socket_local_port(curl_socket_t socket) {
  sockaddr_storage local{};
  int size = sizeof local;
  if (getsockname(socket, reinterpret_cast<sockaddr*>(&local), &size) != 0) return std::nullopt;
  if (local.ss_family == AF_INET) {
    return ntohs(reinterpret_cast<const sockaddr_in*>(&local)->sin_port);
  }
  if (local.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<const sockaddr_in6*>(&local)->sin6_port);
  }
  return std::nullopt;
}

IdleSocket look_at_idle_socket(curl_socket_t socket) {
  // POLLHUP shows only once every byte before the FIN has been read; the peek sees the FIN
  // when nothing else waits.
  WSAPOLLFD look{};
  look.fd = socket;
  look.events = POLLRDNORM;
  IdleSocket seen;
  if (WSAPoll(&look, 1, 0) <= 0) return seen;
  if ((look.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
    seen.closed_by_peer = true;
    return seen;
  }
  if ((look.revents & POLLRDNORM) == 0) return seen;
  char byte;
  int peeked = recv(socket, &byte, 1, MSG_PEEK);
  if (peeked > 0) {
    seen.data_waiting = true;
  } else if (peeked == 0 || WSAGetLastError() != WSAEWOULDBLOCK) {
    seen.closed_by_peer = true;
  }
  return seen;
}

std::optional<std::uint64_t> bytes_written(curl_socket_t /*socket*/) {
  // SIO_TCP_INFO tells only from Windows 10 1703 on, and not on every system that runs
  // Windows programs, while the exe runs from Windows 7 on. The Windows build's libcurl is
  // patched instead, the same everywhere: it never hands a request to an idle connection that
  // allows no new stream (scripts/patches/curl/).
  return std::nullopt;
}

}  // namespace bfs
