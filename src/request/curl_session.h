// One libcurl easy handle and what its callbacks share: the requests of every upload of a run
// go through it, so its connection cache is the run's connection pool. Private to the transport.
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "expected.h"
#include "progress/progress.h"
#include "request/curl_handles.h"
#include "request/proxy.h"
#include "request/redirect.h"

namespace bfs {

// The reply to one request of an exchange.
struct CurlReply {
  long status = 0;
  std::string location;  // "" when there is none
  std::string body;
};

// `Post "<address of the last request>": <cause>`, with any password in the address hidden.
// Every exchange begins with the upload's POST, and its failures are named after it.
std::string failure_text(const Request& last_request, std::string_view cause);

class CurlSession {
 public:
  // A handle with the client settings that stay the same for every request of the run.
  // `progress`, when not null, is told how much of each request body has gone out; it must
  // outlive the session.
  static Expected<std::unique_ptr<CurlSession>> create(ProxyEnvironment proxies,
                                                       Progress* progress = nullptr);

  // Sends one request (with `body` when it has one) and waits for the whole reply. Fails with
  // `Post "<address>": <cause>` before the reply head, or with the cause alone when the reply
  // body breaks off.
  Expected<CurlReply> perform(const Request& request, std::string_view body);

 private:
  CurlSession() = default;
  Status configure();
  Status set_request(const Request& request, const ProxyChoice& proxy, std::size_t body_size);

  // libcurl callbacks; `self` is the session.
  static std::size_t on_body_wanted(char* buffer, std::size_t size, std::size_t count, void* self);
  static int on_rewind(void* self, curl_off_t offset, int origin);
  static std::size_t on_reply_data(char* data, std::size_t size, std::size_t count, void* self);
  static std::size_t on_header_line(char* data, std::size_t size, std::size_t count, void* self);
  static int on_connected(void* self, char* remote_ip, char* local_ip, int remote_port,
                          int local_port);
  static int on_transfer_progress(void* self, curl_off_t download_total, curl_off_t downloaded,
                                  curl_off_t upload_total, curl_off_t uploaded) noexcept;
  void report_upload(curl_off_t uploaded) noexcept;

  ProxyEnvironment proxies_;
  Progress* progress_ = nullptr;  // shows the body going out; null when nothing is shown
  CurlList header_list_;  // the current request's headers; outlives the handle that points at it
  CurlEasy handle_;
  char error_[CURL_ERROR_SIZE] = {};

  // The request under way, shared with the callbacks.
  std::string_view body_;        // the bytes to send, empty for a request without body
  std::size_t body_handed_ = 0;  // how many of them libcurl has taken
  bool check_tls_ = false;
  std::string host_;
  int prereq_calls_ = 0;
  bool head_complete_ = false;  // the final reply's head has arrived
  std::optional<std::string> abort_cause_;
  std::string reply_;
};

}  // namespace bfs
