/*
 * Times the set-up of a connection phase by phase. One start time serves the phases and is reset
 * at each change, so each limit counts from its own phase. check() moves the phases forward but
 * never leaves the handshake; the caller ends the watch with ready().
 */
#include "http/setup_limits.h"

#include <algorithm>

namespace bfs {
namespace {

std::string seconds(std::chrono::seconds limit) { return std::to_string(limit.count()) + " s"; }

}  // namespace

void SetupClock::start(TimePoint now, ProxyKind proxy) {
  proxy_ = proxy;
  phase_ = Phase::kConnect;
  since_ = now;
}

void SetupClock::new_connection(TimePoint now) {
  // Leaves the start time alone, so several addresses share one connect limit.
  if (phase_ == Phase::kConnect) return;  // another address of the same connect
  phase_ = Phase::kConnect;
  since_ = now;
}

std::optional<std::string> SetupClock::check(TimePoint now, bool socket_connected,
                                             bool proxy_answered) {
  if (phase_ == Phase::kConnect && socket_connected) {
    phase_ = proxy_ == ProxyKind::kConnect ? Phase::kProxyAnswer : Phase::kHandshake;
    since_ = now;
  }
  // Not an else: one call may pass both steps when the proxy's answer is already in.
  if (phase_ == Phase::kProxyAnswer && proxy_answered) {
    phase_ = Phase::kHandshake;
    since_ = now;
  }
  // Measured after the phase changes: a socket first seen connected at 31 s starts the next phase
  // at zero instead of failing the 30 s connect limit.
  auto elapsed = now - since_;
  switch (phase_) {
    case Phase::kReady:
      return std::nullopt;
    case Phase::kConnect:
      if (elapsed < limits_.connect) return std::nullopt;
      return "connect timed out after " + seconds(limits_.connect);
    case Phase::kProxyAnswer:
      if (elapsed < limits_.proxy_answer) return std::nullopt;
      return "proxy's answer to CONNECT timed out after " + seconds(limits_.proxy_answer);
    case Phase::kHandshake:
      if (elapsed < handshake_limit()) return std::nullopt;
      return handshake_timed_out();
  }
  return std::nullopt;
}

std::chrono::steady_clock::duration SetupClock::handshake_time_left(TimePoint now) const {
  if (phase_ != Phase::kHandshake) return handshake_limit();
  // With a 10 s limit, 4 s into the handshake leaves 6 s; 12 s in gives zero, not -2 s.
  return std::max(since_ + handshake_limit() - now, std::chrono::steady_clock::duration::zero());
}

std::string SetupClock::handshake_timed_out() const {
  if (proxy_ == ProxyKind::kSocks) {
    return "SOCKS negotiation and TLS handshake timed out after " + seconds(handshake_limit());
  }
  return "TLS handshake timed out after " + seconds(handshake_limit());
}

std::chrono::seconds SetupClock::handshake_limit() const {
  // The SOCKS proxy's own connect to the server falls into this phase, so the connect limit is
  // added: 30 + 10 = 40 s by default.
  if (proxy_ == ProxyKind::kSocks) return limits_.connect + limits_.handshake;
  return limits_.handshake;
}

}  // namespace bfs
