// The callbacks through which libcurl takes the request body, hands over the reply, asks
// whether a connection may carry the request and tells how far the transfer has got. Each
// tells the exchange (http/exchange.h) what happened and answers libcurl what it says: go on,
// or the callback's abort code. No libcurl option is set here. No exception leaves them:
// libcurl is C, so each catches everything and ends the transfer instead, with the cause kept.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <new>

#include "platform/socket_probe.h"
#include "platform/tls_peer_check.h"
#include "request/curl_info.h"
#include "request/curl_session.h"

namespace bfs {
namespace {

// Runs `work`, which answers the exchange's action; on an exception, stops the exchange
// with the cause instead.
template <typename Work>
Action guarded(Exchange& exchange, Work work) noexcept {
  try {
    return work();
  } catch (const std::bad_alloc&) {
    return exchange.stop("out of memory");  // short enough for the small-string buffer
  } catch (...) {
    return exchange.stop("internal error");
  }
}

std::chrono::steady_clock::time_point now() { return std::chrono::steady_clock::now(); }

}  // namespace

Moment CurlSession::moment() {
  // A count libcurl cannot give is taken for nothing sent: a complete reply then ends the
  // transfer at once.
  curl_off_t sent = 0;
  if (get_curl_info<CURLINFO_SIZE_UPLOAD_T>(handle_.get(), &sent) != CURLE_OK || sent < 0) {
    sent = 0;
  }
  return Moment{now(), static_cast<std::uint64_t>(sent)};
}

std::size_t CurlSession::on_body_wanted(char* buffer, std::size_t size, std::size_t count,
                                        void* self) noexcept {
  auto& session = *static_cast<CurlSession*>(self);
  std::size_t piece = std::min(size * count, session.request_.body.size() - session.body_handed_);
  std::copy_n(session.request_.body.data() + session.body_handed_, piece, buffer);
  session.body_handed_ += piece;
  return piece;
}

int CurlSession::on_rewind(void* self, curl_off_t offset, int origin) noexcept {
  auto& session = *static_cast<CurlSession*>(self);
  std::uint64_t handed = offset == 0 && origin == SEEK_SET ? session.body_handed_ : 1;
  Action action =
      guarded(*session.exchange_, [&] { return session.exchange_->body_rewind(handed); });
  return action == Action::kGoOn ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_FAIL;
}

std::size_t CurlSession::on_reply_data(char* data, std::size_t size, std::size_t count,
                                       void* self) noexcept {
  auto& session = *static_cast<CurlSession*>(self);
  std::size_t length = size * count;
  Action action = guarded(*session.exchange_, [&] {
    return session.exchange_->body_bytes(std::string_view(data, length), session.moment());
  });
  return action == Action::kGoOn ? length : 0;
}

std::size_t CurlSession::on_header_line(char* data, std::size_t size, std::size_t count,
                                        void* self) noexcept {
  auto& session = *static_cast<CurlSession*>(self);
  std::string_view line(data, size * count);
  Action action = guarded(*session.exchange_, [&] {
    if (session.exchange_->carrying() && line.starts_with("HTTP/") &&
        session.socket_ != CURL_SOCKET_BAD) {
      session.sockets_[session.socket_] = protocol_of_status_line(line);
    }
    return session.exchange_->head_line(line, session.moment());
  });
  return action == Action::kGoOn ? line.size() : 0;
}

// After the connection (and its TLS handshake) is ready, before the request goes out.
int CurlSession::on_connected(void* self, char* /*remote_ip*/, char* /*local_ip*/,
                              int /*remote_port*/, int local_port) noexcept {
  auto& session = *static_cast<CurlSession*>(self);
  Exchange& exchange = *session.exchange_;
  Action action = guarded(exchange, [&] {
    return exchange.connection_ready(
        session.ready_connection(local_port, exchange.next_ready_is_new()), now());
  });
  return action == Action::kGoOn ? CURL_PREREQFUNC_OK : CURL_PREREQFUNC_ABORT;
}

// The connection that is ready, found by its local port. The server's certificate is checked
// once for each new connection, as part of its handshake and within what is left of the
// handshake's time; a kept connection was checked when it was new (one that fails is never
// kept), and is looked at before the request goes out on it (connection_reuse.h).
ReadyConnection CurlSession::ready_connection(int local_port, bool new_connection) {
  ReadyConnection ready;
  if (new_connection && request_.check_tls) {
    Exchange& exchange = *exchange_;
    Status peer = check_tls_peer(
        handle_.get(), request_.host, exchange.handshake_time_left(now()),
        exchange.handshake_timed_out() + " while checking the server's certificate chain");
    if (!peer) {
      ready.refused = peer.error();
      return ready;
    }
  }
  socket_ = CURL_SOCKET_BAD;
  for (const auto& [socket, protocol] : sockets_) {
    if (socket_local_port(socket) == local_port) {
      socket_ = socket;
      ready.protocol = protocol;
      break;
    }
  }
  ready.anything_written = written();
  if (socket_ != CURL_SOCKET_BAD) {
    if (!new_connection) ready.look = look_at_idle_socket(socket_);
    ready.written = bytes_written(socket_);
  }
  return ready;
}

// Whether some of the request has gone out in this attempt, on an earlier connection. A head
// size that libcurl cannot give counts as written: the request is then never sent again.
bool CurlSession::written() {
  if (body_handed_ > 0) return true;
  long head_written = 0;  // CURLINFO_REQUEST_SIZE is a long, as its manual page says
  if (get_curl_info<CURLINFO_REQUEST_SIZE>(handle_.get(), &head_written) != CURLE_OK) {
    return true;
  }
  return head_written > 0;
}

// A socket for a new connection, before it connects.
int CurlSession::on_new_socket(void* self, curl_socket_t socket, curlsocktype purpose) noexcept {
  auto& session = *static_cast<CurlSession*>(self);
  if (purpose != CURLSOCKTYPE_IPCXN) return CURL_SOCKOPT_OK;
  session.last_socket_ = socket;
  Action action = guarded(*session.exchange_, [&] {
    session.exchange_->socket_opened(now());
    session.sockets_[socket] = WireProtocol::kUnknown;  // a new socket that may reuse a number
    return Action::kGoOn;
  });
  return action == Action::kGoOn ? CURL_SOCKOPT_OK : CURL_SOCKOPT_ERROR;
}

// Called many times a second while data moves, and about once a second while it waits.
int CurlSession::on_progress(void* self, curl_off_t /*download_total*/, curl_off_t /*download_now*/,
                             curl_off_t /*upload_total*/, curl_off_t upload_now) noexcept {
  auto& session = *static_cast<CurlSession*>(self);
  session.report_upload(upload_now);
  Exchange& exchange = *session.exchange_;
  Action action = guarded(exchange, [&] {
    Tick tick;
    tick.moment = Moment{now(), static_cast<std::uint64_t>(std::max<curl_off_t>(upload_now, 0))};
    if (exchange.setting_up() && session.last_socket_ != CURL_SOCKET_BAD) {
      tick.socket_connected = socket_connected(session.last_socket_);
    }
    if (exchange.watching_writes() && session.socket_ != CURL_SOCKET_BAD) {
      tick.written = bytes_written(session.socket_);
    }
    return exchange.tick(tick);
  });
  return action == Action::kGoOn ? 0 : 1;
}

void CurlSession::report_upload(curl_off_t uploaded) noexcept {
  // A request without body (a GET after a redirect) has nothing to show.
  if (progress_ == nullptr || request_.body.empty() || uploaded < 0) return;
  progress_->update(static_cast<std::uint64_t>(uploaded));
}

}  // namespace bfs
