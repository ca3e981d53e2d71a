// The callbacks through which libcurl takes the request body, hands over the reply, asks
// whether a connection may carry the request and tells how far the transfer has got. No
// exception leaves them: libcurl is C, so each catches everything and answers libcurl's abort
// code, with the cause kept for the message.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <new>

#include "http/reply_end.h"
#include "platform/socket_probe.h"
#include "platform/tls_peer_check.h"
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
  std::size_t piece = std::min(size * count, session.body_.size() - session.body_handed_);
  std::copy_n(session.body_.data() + session.body_handed_, piece, buffer);
  session.body_handed_ += piece;
  return piece;
}

int CurlSession::on_rewind(void* self, curl_off_t offset, int origin) noexcept {
  auto& session = *static_cast<CurlSession*>(self);
  if (offset == 0 && origin == SEEK_SET && session.body_handed_ == 0) return CURL_SEEKFUNC_OK;
  return guarded(session.abort_cause_, int{CURL_SEEKFUNC_FAIL}, [&] {
    session.abort_cause_ = kNotSentAgain;
    return int{CURL_SEEKFUNC_FAIL};
  });
}

std::size_t CurlSession::on_reply_data(char* data, std::size_t size, std::size_t count,
                                       void* self) noexcept {
  auto& session = *static_cast<CurlSession*>(self);
  std::size_t length = size * count;
  return guarded(session.abort_cause_, std::size_t{0}, [&] {
    return session.take_reply_data(std::string_view(data, length)) ? length : 0;
  });
}

// False to stop the transfer.
bool CurlSession::take_reply_data(std::string_view data) {
  if (!framing_) return take_payload(data);  // not after a final head: cannot happen
  payload_.clear();
  if (Status taken = framing_->take(data, payload_); !taken) {
    abort_cause_ = taken.error();
    return false;
  }
  if (passed_over_) {
    skipped_ += data.size();
    if (skipped_ > kMaxSkippedBytes) {  // the connection is dropped instead
      forbid_reuse();
      return false;
    }
  } else {
    for (std::string_view piece : payload_) {
      if (!take_payload(piece)) return false;
    }
  }
  return !end_if_complete();
}

// The reply body itself, decoded when it is gzip-encoded. False to stop the transfer.
bool CurlSession::take_payload(std::string_view payload) {
  if (inflater_) {
    if (Status fed = inflater_->feed(payload, reply_); !fed) {
      abort_cause_ = fed.error();
      return false;
    }
    return true;
  }
  if (payload.size() > kMaxReplyBytes - reply_.size()) {
    abort_cause_ = too_large_text(kMaxReplyBytes);
    return false;
  }
  reply_.append(payload);
  return true;
}

// With the whole reply in, ends the transfer where libcurl would go on (reply_end.h). True
// when the transfer is to end here. A reply framed by nothing but the end of its HTTP/2
// stream is never known complete here: libcurl 7.88 does not show that end while the request
// is still going out, so only the server's reset (or its opening the window) ends it.
bool CurlSession::end_if_complete() {
  if (ended_complete_) return true;
  if (!framing_ || !framing_->complete()) return false;
  auto now = std::chrono::steady_clock::now();
  if (!complete_at_) complete_at_ = now;
  if (!end_with_complete_reply(request_body_sent(), now - *complete_at_)) return false;
  ended_complete_ = true;
  forbid_reuse();
  return true;
}

// All of the request body has gone out (libcurl counts what it has written).
bool CurlSession::request_body_sent() {
  if (body_.empty()) return true;
  curl_off_t sent = 0;
  curl_easy_getinfo(handle_.get(), CURLINFO_SIZE_UPLOAD_T, &sent);
  return sent >= static_cast<curl_off_t>(body_.size());
}

std::size_t CurlSession::on_header_line(char* data, std::size_t size, std::size_t count,
                                        void* self) noexcept {
  auto& session = *static_cast<CurlSession*>(self);
  std::string_view line(data, size * count);
  if (session.head_complete_) return line.size();  // trailers after the body: not the head
  return guarded(session.abort_cause_, std::size_t{0}, [&] {
    session.head_.add_line(line);
    if (line.starts_with("HTTP/") && session.socket_ != CURL_SOCKET_BAD) {
      session.sockets_[session.socket_] = protocol_of_status_line(line);
    }
    if (line != "\r\n" && line != "\n") return line.size();
    return session.take_head_end() ? line.size() : 0;
  });
}

// At the end of a head. False to stop the transfer.
bool CurlSession::take_head_end() {
  int status = head_.status();
  if (status < 200) return true;  // a 1xx interim head; the final one follows
  if (std::optional<std::string> framing = head_.framing_error()) {
    abort_cause_ = std::move(framing);  // before the reply: the request fails
    return false;
  }
  head_complete_ = true;
  passed_over_ = is_passed_over(status, head_.location());
  framing_.emplace(head_);
  if (!passed_over_ && head_.gzip()) inflater_.emplace(kMaxReplyBytes);
  return !end_if_complete();  // a reply without body is complete now
}

// After the connection (and its TLS handshake) is ready, before the request goes out.
int CurlSession::on_connected(void* self, char* /*remote_ip*/, char* /*local_ip*/,
                              int /*remote_port*/, int local_port) noexcept {
  auto& session = *static_cast<CurlSession*>(self);
  return guarded(session.abort_cause_, int{CURL_PREREQFUNC_ABORT}, [&] {
    session.setup_clock_.ready();
    bool new_connection = session.new_sockets_ > session.new_sockets_at_last_ready_;
    session.new_sockets_at_last_ready_ = session.new_sockets_;
    if (!session.take_connection(local_port, new_connection)) return int{CURL_PREREQFUNC_ABORT};
    curl_off_t head_written = 0;
    curl_easy_getinfo(session.handle_.get(), CURLINFO_REQUEST_SIZE, &head_written);
    bool written = session.body_handed_ > 0 || head_written > 0;
    if (std::optional<std::string> refused =
            session.retries_.on_connection_ready(new_connection, written)) {
      session.abort_cause_ = std::move(refused);
      return int{CURL_PREREQFUNC_ABORT};
    }
    if (session.check_tls_) {
      Status peer = check_tls_peer(session.handle_.get(), session.host_);
      if (!peer) {
        session.abort_cause_ = peer.error();
        return int{CURL_PREREQFUNC_ABORT};
      }
    }
    return int{CURL_PREREQFUNC_OK};
  });
}

// Finds the socket of the connection that is ready for the request (by its local port) and
// looks at a kept connection before the request goes out on it (connection_reuse.h). False
// when the connection is dropped: nothing of the request has been written into it.
bool CurlSession::take_connection(int local_port, bool new_connection) {
  socket_ = CURL_SOCKET_BAD;
  for (const auto& [socket, protocol] : sockets_) {
    if (socket_local_port(socket) == local_port) {
      socket_ = socket;
      if (!new_connection && !may_carry_request(protocol, look_at_idle_socket(socket))) {
        dropped_ = Dropped::kClosed;
        forbid_reuse();
        return false;
      }
      break;
    }
  }
  connection_new_ = new_connection;
  written_when_ready_ = socket_ == CURL_SOCKET_BAD ? std::nullopt : bytes_written(socket_);
  watch_head_ = true;
  return true;
}

// At the first progress call after the connection was ready, libcurl has handed the request
// head over to it. When nothing at all has gone into the connection's socket since, the
// connection holds the request back, as an HTTP/2 connection whose server allows no new
// stream does for ever: a kept connection is dropped, and the request goes out on a new one;
// on a new connection the request fails. False to stop the transfer.
bool CurlSession::check_request_went_out() {
  if (!watch_head_) return true;
  watch_head_ = false;
  if (!held_back(written_when_ready_, bytes_written(socket_))) return true;
  forbid_reuse();
  if (connection_new_) {
    abort_cause_ = kNoStreamAllowed;
  } else {
    dropped_ = Dropped::kHeldBack;
  }
  return false;
}

// A socket for a new connection, before it connects.
int CurlSession::on_new_socket(void* self, curl_socket_t socket, curlsocktype purpose) noexcept {
  auto& session = *static_cast<CurlSession*>(self);
  if (purpose != CURLSOCKTYPE_IPCXN) return CURL_SOCKOPT_OK;
  ++session.new_sockets_;
  session.last_socket_ = socket;
  session.setup_clock_.new_connection(std::chrono::steady_clock::now());
  return guarded(session.abort_cause_, int{CURL_SOCKOPT_ERROR}, [&] {
    session.sockets_[socket] = WireProtocol::kUnknown;  // a new socket that may reuse a number
    return int{CURL_SOCKOPT_OK};
  });
}

// Called many times a second while data moves, and about once a second while it waits.
int CurlSession::on_progress(void* self, curl_off_t /*download_total*/, curl_off_t /*download_now*/,
                             curl_off_t /*upload_total*/, curl_off_t upload_now) noexcept {
  auto& session = *static_cast<CurlSession*>(self);
  session.report_upload(upload_now);
  return guarded(session.abort_cause_, 1, [&] {
    if (!session.check_request_went_out() || session.end_if_complete()) return 1;
    if (std::optional<std::string> timed_out = session.setup_time_check()) {
      session.abort_cause_ = std::move(timed_out);
      return 1;
    }
    return 0;
  });
}

// The set-up limits: the cause when one ran out.
std::optional<std::string> CurlSession::setup_time_check() {
  if (!setup_clock_.running()) return std::nullopt;  // the transfer itself has no limit
  long proxy_answer = 0;
  curl_easy_getinfo(handle_.get(), CURLINFO_HTTP_CONNECTCODE, &proxy_answer);
  bool connected = last_socket_ != CURL_SOCKET_BAD && socket_connected(last_socket_);
  return setup_clock_.check(std::chrono::steady_clock::now(), connected, proxy_answer != 0);
}

void CurlSession::report_upload(curl_off_t uploaded) noexcept {
  // A request without body (a GET after a redirect) has nothing to show.
  if (progress_ == nullptr || body_.empty() || uploaded < 0) return;
  progress_->update(static_cast<std::uint64_t>(uploaded));
}

}  // namespace bfs
