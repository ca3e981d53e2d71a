// The callbacks through which libcurl takes the request body, hands over the reply, asks
// whether a connection may carry the request and tells how far the transfer has got.
#include <algorithm>
#include <cstdio>
#include <new>

#include "platform/tls_peer_check.h"
#include "request/curl_session.h"

namespace bfs {
namespace {

// libcurl would send a request again on a fresh connection when a reused one dies before
// the reply starts; once any of the body went out, the program refuses that.
constexpr char kNotSentAgain[] =
    "connection closed before the reply after the request was sent; not sending it again";

}  // namespace

std::size_t CurlSession::on_body_wanted(char* buffer, std::size_t size, std::size_t count,
                                        void* self) {
  auto& session = *static_cast<CurlSession*>(self);
  std::size_t piece = std::min(size * count, session.body_.size() - session.body_handed_);
  std::copy_n(session.body_.data() + session.body_handed_, piece, buffer);
  session.body_handed_ += piece;
  return piece;
}

int CurlSession::on_rewind(void* self, curl_off_t offset, int origin) {
  auto& session = *static_cast<CurlSession*>(self);
  if (offset == 0 && origin == SEEK_SET && session.body_handed_ == 0) return CURL_SEEKFUNC_OK;
  session.abort_cause_ = kNotSentAgain;
  return CURL_SEEKFUNC_FAIL;
}

std::size_t CurlSession::on_reply_data(char* data, std::size_t size, std::size_t count,
                                       void* self) {
  auto& session = *static_cast<CurlSession*>(self);
  try {
    session.reply_.append(data, size * count);
  } catch (const std::bad_alloc&) {
    session.abort_cause_ = "reply too large for memory";
    return 0;
  }
  return size * count;
}

std::size_t CurlSession::on_header_line(char* data, std::size_t size, std::size_t count,
                                        void* self) {
  auto& session = *static_cast<CurlSession*>(self);
  std::string_view line(data, size * count);
  if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl_easy_getinfo(session.handle_.get(), CURLINFO_RESPONSE_CODE, &status);
    if (status >= 200) session.head_complete_ = true;  // not a 1xx interim head
  }
  return size * count;
}

// After the connection (and its TLS handshake) is ready, before the request goes out.
int CurlSession::on_connected(void* self, char* /*remote_ip*/, char* /*local_ip*/,
                              int /*remote_port*/, int /*local_port*/) {
  auto& session = *static_cast<CurlSession*>(self);
  if (++session.prereq_calls_ > 1 && session.body_handed_ > 0) {
    session.abort_cause_ = kNotSentAgain;  // a retry after part of the body went out
    return CURL_PREREQFUNC_ABORT;
  }
  if (session.check_tls_) {
    Status peer = check_tls_peer(session.handle_.get(), session.host_);
    if (!peer) {
      session.abort_cause_ = peer.error();
      return CURL_PREREQFUNC_ABORT;
    }
  }
  return CURL_PREREQFUNC_OK;
}

// Called many times a second while data moves, and about once a second while it waits.
int CurlSession::on_transfer_progress(void* self, curl_off_t /*download_total*/,
                                      curl_off_t /*downloaded*/, curl_off_t /*upload_total*/,
                                      curl_off_t uploaded) noexcept {
  static_cast<CurlSession*>(self)->report_upload(uploaded);
  return 0;  // go on
}

void CurlSession::report_upload(curl_off_t uploaded) noexcept {
  // A request without body (a GET after a redirect) has nothing to show.
  if (progress_ == nullptr || body_.empty() || uploaded < 0) return;
  progress_->update(static_cast<std::uint64_t>(uploaded));
}

}  // namespace bfs
