// One libcurl easy handle and what its callbacks share: the requests of every upload of a run
// go through it, so its connection cache is the run's connection pool. The rules of each
// exchange are http/exchange.h's: the session feeds it what libcurl reports and carries out
// what it says, with nothing but the documented means (a callback's return value ends a
// transfer; what the next transfer needs is set between transfers). Private to the transport.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "expected.h"
#include "http/connection_reuse.h"
#include "http/exchange.h"
#include "http/proxy.h"
#include "http/request.h"
#include "http/setup_limits.h"
#include "progress/progress.h"
#include "request/curl_handles.h"

namespace bfs {

// The reply to one request of an exchange.
struct CurlReply {
  long status = 0;
  std::string location;                  // "" when there is none
  std::vector<std::string> set_cookies;  // the Set-Cookie values, in order
  std::string body;
};

// What one request needs beyond the request itself.
struct PerformOptions {
  // The method of the exchange's first request, which names its failures: an upload's
  // failures are `Post ...` also after a redirect has turned it into a GET.
  std::string_view exchange_method = "POST";
  // The longest the whole request may take, set-up included; zero for no limit (an upload
  // takes as long as its body needs).
  std::chrono::milliseconds time_limit{0};
};

class CurlSession {
 public:
  // libcurl holds the session's address (callback data, the error buffer): it stays in place.
  CurlSession(const CurlSession&) = delete;
  CurlSession& operator=(const CurlSession&) = delete;
  CurlSession(CurlSession&&) = delete;
  CurlSession& operator=(CurlSession&&) = delete;

  // A handle with the client settings that stay the same for every request of the run.
  // `progress`, when not null, is told how much of each request body has gone out; it must
  // outlive the session. `limits` are the set-up's time limits. Fails when libcurl is not set
  // up (request/curl_global.h).
  static Expected<std::unique_ptr<CurlSession>> create(ProxyEnvironment proxies,
                                                       Progress* progress = nullptr,
                                                       SetupLimits limits = {});

  // Sends one request (with `body` when it has one) and waits for the whole reply. Fails with
  // `Post "<address>": <cause>` before the reply head, or with the cause alone when the reply
  // body breaks off. A reply that is complete is the reply, even when the server sent it
  // before it had read the whole request; the rest of the request is then abandoned and the
  // connection closed.
  Expected<CurlReply> perform(const Request& request, std::string_view body,
                              const PerformOptions& options = {});

 private:
  // The request under way, shared with the callbacks; set anew by each `perform`.
  struct Current {
    std::string_view body;  // the bytes to send, empty for a request without body
    bool check_tls = false;
    std::string host;
  };

  explicit CurlSession(SetupLimits limits) : limits_(limits) {}
  Status configure();
  Status set_request(const Request& request, const ProxyChoice& proxy, std::size_t body_size);
  // Runs one attempt of the transfer and gives the exchange's verdict on it.
  Verdict attempt();
  // A new handle with every option of this one and none of its connections: the connection
  // the exchange retired goes with the old one.
  Status renew_handle();

  // libcurl callbacks; `self` is the session. Each feeds the exchange and answers what it
  // says; none lets an exception out (`guarded`).
  static std::size_t on_body_wanted(char* buffer, std::size_t size, std::size_t count,
                                    void* self) noexcept;
  static int on_rewind(void* self, curl_off_t offset, int origin) noexcept;
  static std::size_t on_reply_data(char* data, std::size_t size, std::size_t count,
                                   void* self) noexcept;
  static std::size_t on_header_line(char* data, std::size_t size, std::size_t count,
                                    void* self) noexcept;
  static int on_connected(void* self, char* remote_ip, char* local_ip, int remote_port,
                          int local_port) noexcept;
  static int on_new_socket(void* self, curl_socket_t socket, curlsocktype purpose) noexcept;
  static int on_progress(void* self, curl_off_t download_total, curl_off_t download_now,
                         curl_off_t upload_total, curl_off_t upload_now) noexcept;

  // What the callbacks hand the exchange.
  Moment moment();
  ReadyConnection ready_connection(int local_port, bool new_connection);
  bool written();  // some of the request went out in this attempt, on an earlier connection
  void report_upload(curl_off_t uploaded) noexcept;

  SetupLimits limits_;
  ProxyEnvironment proxies_;
  Progress* progress_ = nullptr;  // shows the body going out; null when nothing is shown
  // The sockets libcurl has opened for connections, and what each one's replies spoke. An
  // entry may outlive its socket: a socket is found by its local port, which a closed one
  // no longer has, and a new socket with the same number replaces the entry.
  std::map<curl_socket_t, WireProtocol> sockets_;
  CurlList header_list_;  // the current request's headers; outlives the handle that points at it
  Current request_;
  std::optional<Exchange> exchange_;             // of the request under way
  std::size_t body_handed_ = 0;                  // how many bytes of the body libcurl has taken
  curl_socket_t last_socket_ = CURL_SOCKET_BAD;  // of the connection being made
  curl_socket_t socket_ = CURL_SOCKET_BAD;       // of the connection carrying the request
  // libcurl's error text (CURLOPT_ERRORBUFFER); outlives the handle.
  char error_[CURL_ERROR_SIZE] = {};
  // Last, so destroyed first: libcurl may still write into the error buffer or call back while
  // the handle is cleaned up.
  CurlEasy handle_;
};

}  // namespace bfs
