// The callbacks through which libcurl takes the request body, hands over the reply, asks
// whether a connection may carry the request and tells how far the transfer has got. No
// exception leaves them: libcurl is C, so each catches everything and answers libcurl's abort
// code, with the cause kept for the message.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <new>

#include "http/redirect.h"
#include "http/reply_end.h"
#include "http/retry_rule.h"
#include "platform/socket_probe.h"
#include "platform/tls_peer_check.h"
#include "request/curl_info.h"
#include "request/curl_session.h"

namespace bfs {
namespace {

constexpr char kOutOfMemory[] = "out of memory";

// Runs `work`; on an exception, keeps the cause and gives `abort_code` instead.
template <typename Result, typename Work>
Result guarded(std::optional<std::string>& abort_cause, Result abort_code, Work work) noexcept {
  try {
    return work();
  } catch (const std::bad_alloc&) {
    abort_cause.emplace(kOutOfMemory);  // short enough for the small-string buffer
  } catch (...) {
    abort_cause.emplace("internal error");
  }
  return abort_code;
}

}  // namespace

std::size_t CurlSession::on_body_wanted(char* buffer, std::size_t size, std::size_t count,
                                        void* self) noexcept {
  auto& session = *static_cast<CurlSession*>(self);
  std::size_t piece =
      std::min(size * count, session.request_.body.size() - session.attempt_.body_handed);
  std::copy_n(session.request_.body.data() + session.attempt_.body_handed, piece, buffer);
  session.attempt_.body_handed += piece;
  return piece;
}

int CurlSession::on_rewind(void* self, curl_off_t offset, int origin) noexcept {
  auto& session = *static_cast<CurlSession*>(self);
  if (offset == 0 && origin == SEEK_SET && session.attempt_.body_handed == 0) {
    return CURL_SEEKFUNC_OK;
  }
  return guarded(session.attempt_.abort_cause, int{CURL_SEEKFUNC_FAIL}, [&] {
    session.attempt_.abort_cause = kNotSentAgain;
    return int{CURL_SEEKFUNC_FAIL};
  });
}

std::size_t CurlSession::on_reply_data(char* data, std::size_t size, std::size_t count,
                                       void* self) noexcept {
  auto& session = *static_cast<CurlSession*>(self);
  std::size_t length = size * count;
  return guarded(session.attempt_.abort_cause, std::size_t{0}, [&] {
    return session.take_reply_data(std::string_view(data, length)) ? length : 0;
  });
}

// False to stop the transfer.
bool CurlSession::take_reply_data(std::string_view data) {
  if (!attempt_.framing) return take_payload(data);  // not after a final head: cannot happen
  attempt_.payload.clear();
  if (Status taken = attempt_.framing->take(data, attempt_.payload); !taken) {
    attempt_.abort_cause = taken.error();
    return false;
  }
  if (attempt_.passed_over) {
    attempt_.skipped += data.size();
    if (attempt_.skipped > kMaxSkippedBytes) {  // the connection is dropped instead
      forbid_reuse();
      return false;
    }
  } else {
    for (std::string_view piece : attempt_.payload) {
      if (!take_payload(piece)) return false;
    }
  }
  return !end_if_complete();
}

// The reply body itself, decoded when it is gzip-encoded. False to stop the transfer.
bool CurlSession::take_payload(std::string_view payload) {
  if (attempt_.inflater) {
    if (Status fed = attempt_.inflater->feed(payload, attempt_.reply); !fed) {
      attempt_.abort_cause = fed.error();
      return false;
    }
    return true;
  }
  if (payload.size() > kMaxReplyBytes - attempt_.reply.size()) {
    attempt_.abort_cause = too_large_text(kMaxReplyBytes);
    return false;
  }
  attempt_.reply.append(payload);
  return true;
}

// With the whole reply in, ends the transfer where libcurl would go on (reply_end.h). True
// when the transfer is to end here. A reply framed by nothing but the end of its HTTP/2
// stream is never known complete here: libcurl 7.88 does not show that end while the request
// is still going out, so only the server's reset (or its opening the window) ends it.
bool CurlSession::end_if_complete() {
  if (attempt_.ended_complete) return true;
  if (!attempt_.framing || !attempt_.framing->complete()) return false;
  if (!attempt_.complete_reply.end_now(request_body_sent(), std::chrono::steady_clock::now())) {
    return false;
  }
  attempt_.ended_complete = true;
  forbid_reuse();
  return true;
}

// All of the request body has gone out (libcurl counts what it has written).
bool CurlSession::request_body_sent() {
  if (request_.body.empty()) return true;
  curl_off_t sent = 0;
  // A count libcurl cannot give is taken for a body not all sent: the transfer then ends at once.
  if (get_curl_info<CURLINFO_SIZE_UPLOAD_T>(handle_.get(), &sent) != CURLE_OK) return false;
  return sent >= static_cast<curl_off_t>(request_.body.size());
}

std::size_t CurlSession::on_header_line(char* data, std::size_t size, std::size_t count,
                                        void* self) noexcept {
  auto& session = *static_cast<CurlSession*>(self);
  std::string_view line(data, size * count);
  if (session.attempt_.head_complete) return line.size();  // trailers after the body: not the head
  return guarded(session.attempt_.abort_cause, std::size_t{0}, [&] {
    session.attempt_.head.add_line(line);
    if (line.starts_with("HTTP/") && session.attempt_.socket != CURL_SOCKET_BAD) {
      session.sockets_[session.attempt_.socket] = protocol_of_status_line(line);
    }
    if (line != "\r\n" && line != "\n") return line.size();
    return session.take_head_end() ? line.size() : 0;
  });
}

// At the end of a head. False to stop the transfer.
bool CurlSession::take_head_end() {
  int status = attempt_.head.status();
  if (status < 200) return true;  // a 1xx interim head; the final one follows
  if (std::optional<std::string> framing = attempt_.head.framing_error()) {
    attempt_.abort_cause = std::move(framing);  // before the reply: the request fails
    return false;
  }
  attempt_.head_complete = true;
  attempt_.passed_over = is_passed_over(status, attempt_.head.location());
  attempt_.framing.emplace(attempt_.head);
  if (!attempt_.passed_over && attempt_.head.gzip()) attempt_.inflater.emplace(kMaxReplyBytes);
  return !end_if_complete();  // a reply without body is complete now
}

// After the connection (and its TLS handshake) is ready, before the request goes out.
int CurlSession::on_connected(void* self, char* /*remote_ip*/, char* /*local_ip*/,
                              int /*remote_port*/, int local_port) noexcept {
  auto& session = *static_cast<CurlSession*>(self);
  Attempt& attempt = session.attempt_;
  return guarded(attempt.abort_cause, int{CURL_PREREQFUNC_ABORT}, [&] {
    bool new_connection = attempt.new_sockets > attempt.new_sockets_at_last_ready;
    attempt.new_sockets_at_last_ready = attempt.new_sockets;
    if (new_connection && !session.check_new_peer()) return int{CURL_PREREQFUNC_ABORT};
    attempt.setup_clock.ready();
    if (!session.take_connection(local_port, new_connection)) return int{CURL_PREREQFUNC_ABORT};
    if (std::optional<std::string> refused =
            session.request_.retries.on_connection_ready(new_connection, session.written())) {
      attempt.abort_cause = std::move(refused);
      return int{CURL_PREREQFUNC_ABORT};
    }
    return int{CURL_PREREQFUNC_OK};
  });
}

// Whether some of the request has gone out in this attempt, on an earlier connection. A head
// size that libcurl cannot give counts as written: the request is then never sent again.
bool CurlSession::written() {
  if (attempt_.body_handed > 0) return true;
  long head_written = 0;  // CURLINFO_REQUEST_SIZE is a long, as its manual page says
  if (get_curl_info<CURLINFO_REQUEST_SIZE>(handle_.get(), &head_written) != CURLE_OK) {
    return true;
  }
  return head_written > 0;
}

// The server's certificate, checked once for each new connection, as part of its handshake and
// within what is left of the handshake's time. A kept connection was checked when it was new,
// and one that fails is never kept. False when the connection is refused.
bool CurlSession::check_new_peer() {
  if (!request_.check_tls) return true;
  SetupClock& clock = attempt_.setup_clock;
  Status peer = check_tls_peer(
      handle_.get(), request_.host, clock.handshake_time_left(std::chrono::steady_clock::now()),
      clock.handshake_timed_out() + " while checking the server's certificate chain");
  if (peer) return true;
  attempt_.abort_cause = peer.error();
  forbid_reuse();
  return false;
}

// Finds the socket of the connection that is ready for the request (by its local port) and
// looks at a kept connection before the request goes out on it (connection_reuse.h). False
// when the connection is dropped: nothing of the request has been written into it.
bool CurlSession::take_connection(int local_port, bool new_connection) {
  attempt_.socket = CURL_SOCKET_BAD;
  for (const auto& [socket, protocol] : sockets_) {
    if (socket_local_port(socket) == local_port) {
      attempt_.socket = socket;
      if (!new_connection && !may_carry_request(protocol, look_at_idle_socket(socket))) {
        attempt_.dropped = Dropped::kClosed;
        forbid_reuse();
        return false;
      }
      break;
    }
  }
  attempt_.connection_new = new_connection;
  attempt_.written_when_ready =
      attempt_.socket == CURL_SOCKET_BAD ? std::nullopt : bytes_written(attempt_.socket);
  attempt_.watch_head = true;
  return true;
}

// At the first progress call after the connection was ready, libcurl has handed the request
// head over to it. When nothing at all has gone into the connection's socket since, the
// connection holds the request back, as an HTTP/2 connection whose server allows no new
// stream does for ever: a kept connection is dropped, and the request goes out on a new one;
// on a new connection the request fails. False to stop the transfer.
bool CurlSession::check_request_went_out() {
  if (!attempt_.watch_head) return true;
  attempt_.watch_head = false;
  if (!held_back(attempt_.written_when_ready, bytes_written(attempt_.socket))) return true;
  forbid_reuse();
  if (attempt_.connection_new) {
    attempt_.abort_cause = kNoStreamAllowed;
  } else {
    attempt_.dropped = Dropped::kHeldBack;
  }
  return false;
}

// A socket for a new connection, before it connects.
int CurlSession::on_new_socket(void* self, curl_socket_t socket, curlsocktype purpose) noexcept {
  auto& session = *static_cast<CurlSession*>(self);
  if (purpose != CURLSOCKTYPE_IPCXN) return CURL_SOCKOPT_OK;
  ++session.attempt_.new_sockets;
  session.attempt_.last_socket = socket;
  session.attempt_.setup_clock.new_connection(std::chrono::steady_clock::now());
  return guarded(session.attempt_.abort_cause, int{CURL_SOCKOPT_ERROR}, [&] {
    session.sockets_[socket] = WireProtocol::kUnknown;  // a new socket that may reuse a number
    return int{CURL_SOCKOPT_OK};
  });
}

// Called many times a second while data moves, and about once a second while it waits.
int CurlSession::on_progress(void* self, curl_off_t /*download_total*/, curl_off_t /*download_now*/,
                             curl_off_t /*upload_total*/, curl_off_t upload_now) noexcept {
  auto& session = *static_cast<CurlSession*>(self);
  session.report_upload(upload_now);
  return guarded(session.attempt_.abort_cause, 1, [&] {
    if (!session.check_request_went_out() || session.end_if_complete()) return 1;
    if (std::optional<std::string> timed_out = session.setup_time_check()) {
      session.attempt_.abort_cause = std::move(timed_out);
      return 1;
    }
    return 0;
  });
}

// The set-up limits: the cause when one ran out.
std::optional<std::string> CurlSession::setup_time_check() {
  if (!attempt_.setup_clock.running()) return std::nullopt;  // the transfer itself has no limit
  // A proxy answer libcurl cannot give is taken for none yet: the proxy's limit still applies.
  long proxy_answer = 0;
  if (get_curl_info<CURLINFO_HTTP_CONNECTCODE>(handle_.get(), &proxy_answer) != CURLE_OK) {
    proxy_answer = 0;
  }
  bool connected =
      attempt_.last_socket != CURL_SOCKET_BAD && socket_connected(attempt_.last_socket);
  return attempt_.setup_clock.check(std::chrono::steady_clock::now(), connected, proxy_answer != 0);
}

void CurlSession::report_upload(curl_off_t uploaded) noexcept {
  // A request without body (a GET after a redirect) has nothing to show.
  if (progress_ == nullptr || request_.body.empty() || uploaded < 0) return;
  progress_->update(static_cast<std::uint64_t>(uploaded));
}

}  // namespace bfs
