// The callbacks through which libcurl takes the request body, hands over the reply, asks
// whether a connection may carry the request and tells how far the transfer has got. No
// exception leaves them: libcurl is C, so each catches everything and answers libcurl's abort
// code, with the cause kept for the message.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <new>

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
  if (passed_over_) {
    skipped_ += data.size();
    return skipped_ <= kMaxSkippedBytes;  // past it, the connection is dropped instead
  }
  if (inflater_) {
    if (Status fed = inflater_->feed(data, reply_); !fed) {
      abort_cause_ = fed.error();
      return false;
    }
    return true;
  }
  if (data.size() > kMaxReplyBytes - reply_.size()) {
    abort_cause_ = too_large_text(kMaxReplyBytes);
    return false;
  }
  reply_.append(data);
  return true;
}

std::size_t CurlSession::on_header_line(char* data, std::size_t size, std::size_t count,
                                        void* self) noexcept {
  auto& session = *static_cast<CurlSession*>(self);
  std::string_view line(data, size * count);
  if (session.head_complete_) return line.size();  // trailers after the body: not the head
  return guarded(session.abort_cause_, std::size_t{0}, [&] {
    session.head_.add_line(line);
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
  if (!passed_over_ && head_.gzip()) inflater_.emplace(kMaxReplyBytes);
  return true;
}

// After the connection (and its TLS handshake) is ready, before the request goes out.
int CurlSession::on_connected(void* self, char* /*remote_ip*/, char* /*local_ip*/,
                              int /*remote_port*/, int /*local_port*/) noexcept {
  auto& session = *static_cast<CurlSession*>(self);
  return guarded(session.abort_cause_, int{CURL_PREREQFUNC_ABORT}, [&] {
    session.setup_clock_.ready();
    bool new_connection = session.new_sockets_ > session.new_sockets_at_last_ready_;
    session.new_sockets_at_last_ready_ = session.new_sockets_;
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

// A socket for a new connection, before it connects.
int CurlSession::on_new_socket(void* self, curl_socket_t socket, curlsocktype purpose) noexcept {
  auto& session = *static_cast<CurlSession*>(self);
  if (purpose != CURLSOCKTYPE_IPCXN) return CURL_SOCKOPT_OK;
  ++session.new_sockets_;
  session.last_socket_ = socket;
  session.setup_clock_.new_connection(std::chrono::steady_clock::now());
  return CURL_SOCKOPT_OK;
}

// Called many times a second while data moves, and about once a second while it waits.
int CurlSession::on_progress(void* self, curl_off_t /*download_total*/, curl_off_t /*download_now*/,
                             curl_off_t /*upload_total*/, curl_off_t upload_now) noexcept {
  auto& session = *static_cast<CurlSession*>(self);
  session.report_upload(upload_now);
  return guarded(session.abort_cause_, 1, [&] {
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
