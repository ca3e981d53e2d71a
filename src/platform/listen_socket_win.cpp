/*
 * Opens a listening TCP socket through Winsock and carries its handle to the next owner. `open`
 * first has Winsock started, then wraps the raw socket at once, so that a failure in bind, listen
 * or the switch to non-blocking closes it through the destructor. `release` and the move
 * constructor leave `kClosed` behind, which `close` skips.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>

#include "platform/listen_socket.h"
#include "platform/windows_error_text.h"

namespace bfs {
namespace {

constexpr int kBacklog = 64;
// INVALID_SOCKET has all bits set and becomes -1 here, so a handle is tested by comparing with
// this value, not by its sign.
const std::intptr_t kClosed = static_cast<std::intptr_t>(INVALID_SOCKET);

// Winsock, made ready once for the process (libcurl and the HTTP library do the same; the
// calls count).
bool winsock_ready() {
  // A local static is initialised once even when threads race to it; a failed start is remembered
  // too and not tried again.
  static const bool ready = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ready;
}

}  // namespace

Expected<ListenSocket> ListenSocket::open(const IpAddress& address, std::uint16_t port,
                                          bool& in_use) {
  in_use = false;
  if (!winsock_ready()) return Error{windows_error_text(WSAGetLastError())};
  const int family = address.v6 ? AF_INET6 : AF_INET;
  // Child processes do not inherit the handle, so none can keep the port occupied after this one
  // closes it.
  SOCKET raw = WSASocketW(family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                          WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (raw == INVALID_SOCKET) return Error{windows_error_text(WSAGetLastError())};
  ListenSocket socket(static_cast<std::intptr_t>(raw));
  // No other socket may take the port, even one that asks to share it.
  const BOOL on = TRUE;
  setsockopt(raw, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
  int bound;
  if (address.v6) {
    const DWORD v6_only = 1;
    setsockopt(raw, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&v6_only),
               sizeof v6_only);
    sockaddr_in6 name{};
    name.sin6_family = AF_INET6;
    name.sin6_port = htons(port);
    std::memcpy(&name.sin6_addr, address.bytes.data(), 16);
    bound = bind(raw, reinterpret_cast<const sockaddr*>(&name), sizeof name);
  } else {
    sockaddr_in name{};
    name.sin_family = AF_INET;
    name.sin_port = htons(port);
    std::memcpy(&name.sin_addr, address.bytes.data(), 4);
    bound = bind(raw, reinterpret_cast<const sockaddr*>(&name), sizeof name);
  }
  u_long non_blocking = 1;
  if (bound != 0 || listen(raw, kBacklog) != 0 || ioctlsocket(raw, FIONBIO, &non_blocking) != 0) {
    const int error = WSAGetLastError();
    // Winsock answers WSAEACCES, not WSAEADDRINUSE, when the other socket holds the port for
    // exclusive use, so both mean that it is taken.
    in_use = error == WSAEADDRINUSE || error == WSAEACCES;
    return Error{windows_error_text(static_cast<unsigned long>(error))};
  }
  return socket;
}

ListenSocket::ListenSocket(ListenSocket&& other) noexcept : socket_(other.socket_) {
  other.socket_ = kClosed;
}

ListenSocket::~ListenSocket() { close(); }

void ListenSocket::close() {
  if (socket_ != kClosed) closesocket(static_cast<SOCKET>(socket_));
  socket_ = kClosed;
}

std::intptr_t ListenSocket::release() {
  std::intptr_t socket = socket_;
  socket_ = kClosed;
  return socket;
}

}  // namespace bfs
