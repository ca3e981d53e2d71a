#include "platform/socket_probe.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace bfs {
namespace {

// Two ends of a TCP connection on 127.0.0.1, closed at the end.
class Connection {
 public:
  Connection() {
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (listener >= 0 && bind(listener, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
        listen(listener, 1) == 0 &&
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
      client_ = socket(AF_INET, SOCK_STREAM, 0);
      if (connect(client_, reinterpret_cast<sockaddr*>(&address), size) == 0) {
        server_ = accept(listener, nullptr, nullptr);
      }
    }
    if (listener >= 0) close(listener);
  }
  ~Connection() {
    if (client_ >= 0) close(client_);
    if (server_ >= 0) close(server_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool ready() const { return client_ >= 0 && server_ >= 0; }
  int client() const { return client_; }
  int server() const { return server_; }

  // Waits (a while at most) until the client end shows `events`.
  bool client_shows(short events) const {
    pollfd look{client_, events, 0};
    return poll(&look, 1, 2000) == 1 && (look.revents & events) != 0;
  }

 private:
  int client_ = -1;
  int server_ = -1;
};

TEST(SocketProbeTest, WhatAnIdleConnectionShows) {
  Connection connection;
  ASSERT_TRUE(connection.ready());
  IdleSocket quiet = look_at_idle_socket(connection.client());
  EXPECT_FALSE(quiet.data_waiting);
  EXPECT_FALSE(quiet.closed_by_peer);

  ASSERT_EQ(send(connection.server(), "x", 1, 0), 1);
  ASSERT_TRUE(connection.client_shows(POLLIN));
  IdleSocket waiting = look_at_idle_socket(connection.client());
  EXPECT_TRUE(waiting.data_waiting);
  EXPECT_FALSE(waiting.closed_by_peer);

  // The peer's FIN shows behind the byte nobody has read (as a TLS close_notify is).
  ASSERT_EQ(shutdown(connection.server(), SHUT_WR), 0);
  ASSERT_TRUE(connection.client_shows(POLLRDHUP));
  EXPECT_TRUE(look_at_idle_socket(connection.client()).closed_by_peer);

  char byte;
  ASSERT_EQ(recv(connection.client(), &byte, 1, 0), 1);  // the look took nothing
  EXPECT_EQ(byte, 'x');
}

TEST(SocketProbeTest, LocalPortAndBytesWritten) {
  Connection connection;
  ASSERT_TRUE(connection.ready());
  sockaddr_in local{};
  socklen_t size = sizeof local;
  ASSERT_EQ(getsockname(connection.client(), reinterpret_cast<sockaddr*>(&local), &size), 0);
  EXPECT_EQ(socket_local_port(connection.client()), ntohs(local.sin_port));
  EXPECT_EQ(socket_local_port(-1), std::nullopt);

  std::optional<std::uint64_t> before = bytes_written(connection.client());
  if (!before) GTEST_SKIP() << "this kernel does not count the bytes sent (Linux 4.19)";
  std::string data(20'000, 'd');
  ASSERT_EQ(send(connection.client(), data.data(), data.size(), 0),
            static_cast<ssize_t>(data.size()));
  EXPECT_EQ(bytes_written(connection.client()), *before + data.size());
  EXPECT_EQ(bytes_written(connection.client()), *before + data.size()) << "no write, no change";
  EXPECT_EQ(bytes_written(-1), std::nullopt);
}

}  // namespace
}  // namespace bfs
