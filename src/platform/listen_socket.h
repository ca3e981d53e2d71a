// A TCP socket that listens on one address, for the server: made here, where the reasons a
// port cannot be had are known, and then handed to the HTTP library.
#pragma once

#include <cstdint>
#include <string>

#include "expected.h"
#include "serve/ip_address.h"

namespace bfs {

class ListenSocket {
 public:
  // Binds and listens, non-blocking; an IPv6 socket takes IPv6 only. The port is never shared
  // with another listener (no SO_REUSEPORT; on Windows SO_EXCLUSIVEADDRUSE). On failure:
  // "<reason>", and `in_use` says whether another socket has the address and port.
  static Expected<ListenSocket> open(const IpAddress& address, std::uint16_t port, bool& in_use);

  ListenSocket(ListenSocket&& other) noexcept;
  ListenSocket& operator=(ListenSocket&&) = delete;
  ListenSocket(const ListenSocket&) = delete;
  ListenSocket& operator=(const ListenSocket&) = delete;
  ~ListenSocket();

  // The socket (a file descriptor, or a Windows SOCKET) for its new owner, which closes it.
  std::intptr_t release();

 private:
  explicit ListenSocket(std::intptr_t socket) : socket_(socket) {}
  void close();

  std::intptr_t socket_;
};

}  // namespace bfs
