#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstddef>

#ifdef __linux__
#include <linux/tcp.h>  // the tcp_info with the byte counts; netinet/tcp.h's lacks them
#endif

#include "platform/socket_probe.h"

namespace bfs {

bool socket_connected(curl_socket_t socket) {
  sockaddr_storage peer{};
  socklen_t size = sizeof peer;
  return getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &size) == 0;
}

std::optional<int> socket_local_port(curl_socket_t socket) {
  sockaddr_storage local{};
  socklen_t size = sizeof local;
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
  short closed_events = POLLHUP | POLLERR | POLLNVAL;
#ifdef POLLRDHUP
  closed_events |= POLLRDHUP;  // Linux: the FIN shows even behind bytes not yet read
#endif
  pollfd look{socket, static_cast<short>(POLLIN | closed_events), 0};
  IdleSocket seen;
  if (poll(&look, 1, 0) <= 0) return seen;  // nothing to see (or no answer: take it as idle)
  if ((look.revents & closed_events) != 0) {
    seen.closed_by_peer = true;
    return seen;
  }
  if ((look.revents & POLLIN) == 0) return seen;
  char byte;
  ssize_t peeked = recv(socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (peeked > 0) {
    seen.data_waiting = true;
  } else if (peeked == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
    seen.closed_by_peer = true;
  }
  return seen;
}

std::optional<std::uint64_t> bytes_written(curl_socket_t socket) {
#ifdef __linux__
  // Bytes sent (with any sent twice) plus bytes queued but not yet sent: both from one
  // reading, so no acknowledgement can fall between them. Linux 4.19 and later.
  tcp_info info{};
  socklen_t size = sizeof info;
  if (getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return std::nullopt;
  if (size < offsetof(tcp_info, tcpi_bytes_sent) + sizeof info.tcpi_bytes_sent) {
    return std::nullopt;
  }
  return info.tcpi_bytes_sent + info.tcpi_notsent_bytes;
#else
  (void)socket;
  return std::nullopt;
#endif
}

}  // namespace bfs
