#include "platform/socket_probe.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <string>

namespace bfs {
namespace {

#ifdef _WIN32
using socklen_t = int;
constexpr int kShutWrite = SD_SEND;
constexpr short kReadable = POLLRDNORM;
int close_socket(curl_socket_t socket) { return closesocket(socket); }
int poll_one(pollfd* look, int timeout_ms) { return WSAPoll(look, 1, timeout_ms); }
#else
constexpr int kShutWrite = SHUT_WR;
constexpr short kReadable = POLLIN;
int close_socket(curl_socket_t socket) { return close(socket); }
int poll_one(pollfd* look, int timeout_ms) { return poll(look, 1, timeout_ms); }
#endif

// Two ends of a TCP connection on the loopback address of `family` (127.0.0.1 or ::1), closed
// at the end.
class Connection {
 public:
  explicit Connection(int family = AF_INET) {
#ifdef _WIN32
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return;
    started_ = true;
#endif
    sockaddr_storage address{};
    socklen_t size = 0;
    if (family == AF_INET6) {
      auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
      v6.sin6_family = AF_INET6;
      v6.sin6_addr.s6_addr[15] = 1;  // ::1
      size = sizeof v6;
    } else {
      auto& v4 = reinterpret_cast<sockaddr_in&>(address);
      v4.sin_family = AF_INET;
      v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      size = sizeof v4;
    }
    curl_socket_t listener = socket(family, SOCK_STREAM, 0);
    if (listener != CURL_SOCKET_BAD &&
        bind(listener, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
        listen(listener, 1) == 0 &&
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
      client_ = socket(family, SOCK_STREAM, 0);
      if (connect(client_, reinterpret_cast<sockaddr*>(&address), size) == 0) {
        server_ = accept(listener, nullptr, nullptr);
      }
    }
    if (listener != CURL_SOCKET_BAD) close_socket(listener);
  }
  ~Connection() {
    if (client_ != CURL_SOCKET_BAD) close_socket(client_);
    if (server_ != CURL_SOCKET_BAD) close_socket(server_);
#ifdef _WIN32
    if (started_) WSACleanup();
#endif
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool ready() const { return client_ != CURL_SOCKET_BAD && server_ != CURL_SOCKET_BAD; }
  curl_socket_t client() const { return client_; }
  curl_socket_t server() const { return server_; }

  // The client end's local port, as the system names it.
  int client_port() const {
    sockaddr_storage local{};
    socklen_t size = sizeof local;
    if (getsockname(client_, reinterpret_cast<sockaddr*>(&local), &size) != 0) return -1;
    return ntohs(local.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(local).sin6_port
                                             : reinterpret_cast<sockaddr_in&>(local).sin_port);
  }

  // Waits (a while at most) until the client end shows `events` (or the peer's close, which
  // Windows shows as POLLHUP alone).
  bool client_shows(short events) const {
    pollfd look{client_, events, 0};
    return poll_one(&look, 2000) == 1 && (look.revents & (events | POLLHUP)) != 0;
  }

 private:
  curl_socket_t client_ = CURL_SOCKET_BAD;
  curl_socket_t server_ = CURL_SOCKET_BAD;
#ifdef _WIN32
  bool started_ = false;
#endif
};

TEST(SocketProbeTest, WhatAnIdleConnectionShows) {
  Connection connection;
  ASSERT_TRUE(connection.ready());
  IdleSocket quiet = look_at_idle_socket(connection.client());
  EXPECT_FALSE(quiet.data_waiting);
  EXPECT_FALSE(quiet.closed_by_peer);

  ASSERT_EQ(send(connection.server(), "x", 1, 0), 1);
  ASSERT_TRUE(connection.client_shows(kReadable));
  IdleSocket waiting = look_at_idle_socket(connection.client());
  EXPECT_TRUE(waiting.data_waiting);
  EXPECT_FALSE(waiting.closed_by_peer);

  ASSERT_EQ(shutdown(connection.server(), kShutWrite), 0);
#ifdef POLLRDHUP
  // Linux: the peer's FIN shows even behind the byte nobody has read (as a TLS close_notify is).
  ASSERT_TRUE(connection.client_shows(POLLRDHUP));
  EXPECT_TRUE(look_at_idle_socket(connection.client()).closed_by_peer);
#else
  // Elsewhere the FIN shows once the bytes before it are read; until then, data waits.
  EXPECT_TRUE(look_at_idle_socket(connection.client()).data_waiting);
#endif

  char byte;
  ASSERT_EQ(recv(connection.client(), &byte, 1, 0), 1);  // the look took nothing
  EXPECT_EQ(byte, 'x');
  ASSERT_TRUE(connection.client_shows(kReadable));
  EXPECT_TRUE(look_at_idle_socket(connection.client()).closed_by_peer);
}

TEST(SocketProbeTest, LocalPortAndBytesWritten) {
  Connection connection;
  ASSERT_TRUE(connection.ready());
  EXPECT_EQ(socket_local_port(connection.client()), connection.client_port());
  EXPECT_EQ(socket_local_port(CURL_SOCKET_BAD), std::nullopt);

  std::optional<std::uint64_t> before = bytes_written(connection.client());
  if (!before) GTEST_SKIP() << "this system does not count the bytes written into a socket";
  std::string data(20'000, 'd');
  ASSERT_EQ(send(connection.client(), data.data(), static_cast<int>(data.size()), 0),
            static_cast<int>(data.size()));
  EXPECT_EQ(bytes_written(connection.client()), *before + data.size());
  EXPECT_EQ(bytes_written(connection.client()), *before + data.size()) << "no write, no change";
  EXPECT_EQ(bytes_written(CURL_SOCKET_BAD), std::nullopt);
}

// A kept connection is found by its local port, over IPv6 as over IPv4.
TEST(SocketProbeTest, LocalPortOverIpv6) {
  Connection connection(AF_INET6);
  if (!connection.ready()) GTEST_SKIP() << "no IPv6 loopback address here";
  EXPECT_EQ(socket_local_port(connection.client()), connection.client_port());
}

// Bytes that wait in the socket because the peer has no room for them count as written: a
// request that went into a slow connection is not taken for one held back.
TEST(SocketProbeTest, BytesStillQueuedCountAsWritten) {
#ifndef __linux__
  GTEST_SKIP() << "only Linux counts the bytes written into a socket";
#else
  Connection connection;
  ASSERT_TRUE(connection.ready());
  std::optional<std::uint64_t> before = bytes_written(connection.client());
  ASSERT_TRUE(before);
  // The server reads nothing: the client writes until its socket takes no more, most of it
  // still queued behind the server's full window.
  std::string data(64 << 10, 'q');
  std::uint64_t total = 0;
  ssize_t sent = 0;
  while ((sent = send(connection.client(), data.data(), data.size(), MSG_DONTWAIT)) > 0) {
    total += static_cast<std::uint64_t>(sent);
  }
  ASSERT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK);
  // At least: a segment the system sent twice (a probe of the full window) counts again.
  EXPECT_GE(bytes_written(connection.client()).value_or(0), *before + total);
#endif
}

}  // namespace
}  // namespace bfs
