// The time limits of setting up a connection: the connect itself, a proxy's answer to CONNECT
// and the TLS handshake each have their own, and each failure says which one ran out. libcurl
// has one limit for the whole set-up, so the transfer's progress callback tells this clock what
// it sees and aborts when it names a cause. No I/O.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace bfs {

// How the request reaches the service.
enum class ProxyKind {
  kNone,     // direct
  kConnect,  // an http or https proxy: a CONNECT tunnel
  kSocks,    // a SOCKS5 proxy
};

struct SetupLimits {
  std::chrono::seconds connect{30};
  std::chrono::seconds proxy_answer{60};
  std::chrono::seconds handshake{10};

  // What libcurl is told: longer than all of the set-up, so the limits above come first.
  std::chrono::seconds whole() const {
    return connect + proxy_answer + handshake + std::chrono::seconds(1);
  }
};

class SetupClock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  explicit SetupClock(SetupLimits limits = {}) : limits_(limits) {}

  // A request begins: its connection is being found or made.
  void start(TimePoint now, ProxyKind proxy);
  // libcurl opened a socket for a new connection (a fresh one for a retry starts anew).
  void new_connection(TimePoint now);
  // The connection is set up and the request goes out: no set-up limit applies any more.
  void ready() { phase_ = Phase::kReady; }
  // A connection is being set up, so `check` has something to watch.
  bool running() const { return phase_ != Phase::kReady; }

  // What the transfer shows now: whether the socket is connected (to the server or to the
  // proxy), and whether the proxy has answered CONNECT. The cause when a limit ran out.
  std::optional<std::string> check(TimePoint now, bool socket_connected, bool proxy_answered);

  // The handshake is done and the server's certificate is checked within what is left of its
  // limit: the time left at `now`, from the start of the handshake as `check` saw it (a start
  // it never saw counts as now); never below zero.
  std::chrono::steady_clock::duration handshake_time_left(TimePoint now) const;
  // The cause when the handshake's limit runs out.
  std::string handshake_timed_out() const;

 private:
  enum class Phase { kReady, kConnect, kProxyAnswer, kHandshake };
  // Through SOCKS the negotiation comes first, unseen: it shares the handshake's limit.
  std::chrono::seconds handshake_limit() const;

  SetupLimits limits_;
  Phase phase_ = Phase::kReady;
  ProxyKind proxy_ = ProxyKind::kNone;
  TimePoint since_{};
};

}  // namespace bfs
