/*
 * Opens a TCP socket that is bound to one address and port and already listening, and carries its
 * descriptor to the next owner. `open` wraps the descriptor as soon as it exists, so a later error
 * return closes it through the destructor. `release` and the move constructor leave -1 behind,
 * which `close` skips, so the descriptor is closed once.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/listen_socket.h"
#include "platform/system_error_text.h"

namespace bfs {
namespace {

constexpr int kBacklog = 64;

}  // namespace

Expected<ListenSocket> ListenSocket::open(const IpAddress& address, std::uint16_t port,
                                          bool& in_use) {
  in_use = false;
  const int family = address.v6 ? AF_INET6 : AF_INET;
  int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return Error{errno_text(errno)};
  ListenSocket socket(fd);
  // A port whose last connections linger in TIME_WAIT can be had again at once; this lets no
  // second listener in.
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  int bound;
  if (address.v6) {
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    sockaddr_in6 name{};
    name.sin6_family = AF_INET6;
    name.sin6_port = htons(port);
    // The address bytes are copied unchanged, so they must already be in network order; only the
    // port is converted.
    std::memcpy(&name.sin6_addr, address.bytes.data(), 16);
    bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&name), sizeof name);
  } else {
    sockaddr_in name{};
    name.sin_family = AF_INET;
    name.sin_port = htons(port);
    std::memcpy(&name.sin_addr, address.bytes.data(), 4);
    bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&name), sizeof name);
  }
  // `listen` runs only after a successful bind, so errno belongs to whichever call failed first.
  if (bound != 0 || ::listen(fd, kBacklog) != 0) {
    in_use = errno == EADDRINUSE;
    return Error{errno_text(errno)};
  }
  return socket;
}

ListenSocket::ListenSocket(ListenSocket&& other) noexcept : socket_(other.socket_) {
  other.socket_ = -1;
}

ListenSocket::~ListenSocket() { close(); }

void ListenSocket::close() {
  if (socket_ >= 0) ::close(static_cast<int>(socket_));
  socket_ = -1;
}

std::intptr_t ListenSocket::release() {
  std::intptr_t socket = socket_;
  socket_ = -1;
  return socket;
}

}  // namespace bfs
