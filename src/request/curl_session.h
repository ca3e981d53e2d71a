// One libcurl easy handle and what its callbacks share: the requests of every upload of a run
// go through it, so its connection cache is the run's connection pool. Private to the transport.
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
#include "http/body_framing.h"
#include "http/connection_reuse.h"
#include "http/gzip_inflater.h"
#include "http/proxy.h"
#include "http/reply_end.h"
#include "http/reply_head.h"
#include "http/request.h"
#include "http/retry_rule.h"
#include "http/setup_limits.h"
#include "progress/progress.h"
#include "request/curl_handles.h"

namespace bfs {

// The most a reply body may hold, after any gzip decoding.
inline constexpr std::size_t kMaxReplyBytes = std::size_t{64} << 20;
// The most of a passed-over redirect's own body that is read (and dropped) to keep its
// connection; past this the connection is dropped instead.
inline constexpr std::size_t kMaxSkippedBytes = std::size_t{64} << 10;

// The reply to one request of an exchange.
struct CurlReply {
  long status = 0;
  std::string location;                  // "" when there is none
  std::vector<std::string> set_cookies;  // the Set-Cookie values, in order
  std::string body;
};

// The failure cause of a reply that ended before its head was complete (the server closed the
// connection inside the head, or after an interim 1xx head).
inline constexpr char kHeadCutShort[] = "the reply ended early, before its head was complete";
// The failure cause when a new connection takes nothing of the request (an HTTP/2 server
// that allows no stream).
inline constexpr char kNoStreamAllowed[] = "the server allows no request on a new connection";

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
  // Why the program dropped the connection it was given before anything of the request was
  // written into it; the request then goes out once more, on a new connection.
  enum class Dropped {
    kNo,
    kClosed,    // a kept connection that the server had closed
    kHeldBack,  // a kept connection that took nothing of the request (no HTTP/2 stream)
  };

  // The request under way, shared with the callbacks; set anew by each `perform`.
  struct Current {
    std::string_view body;  // the bytes to send, empty for a request without body
    bool check_tls = false;
    std::string host;
    RetryRule retries;  // goes on across the attempts
  };

  // One attempt at the request: a second one follows when the connection was dropped. Made
  // anew by assignment for each attempt, so nothing of one attempt (or image) reaches the next.
  struct Attempt {
    explicit Attempt(SetupLimits limits) : setup_clock(limits) {}

    // libcurl's error text (CURLOPT_ERRORBUFFER). `attempt_` is only ever assigned to, never
    // replaced by another object, so the address libcurl holds stays valid.
    char error[CURL_ERROR_SIZE] = {};
    std::size_t body_handed = 0;  // how many bytes of the body libcurl has taken
    SetupClock setup_clock;
    int new_sockets = 0;                              // sockets opened for this attempt so far
    int new_sockets_at_last_ready = 0;                // ... when the last connection became ready
    curl_socket_t last_socket = CURL_SOCKET_BAD;      // of the connection being made
    curl_socket_t socket = CURL_SOCKET_BAD;           // of the connection carrying the request
    bool connection_new = false;                      // `socket` was opened for this request
    std::optional<std::uint64_t> written_when_ready;  // into `socket`, when it became ready
    bool watch_head = false;  // the next progress call checks that the request head went out
    Dropped dropped = Dropped::kNo;
    ReplyHead head;                         // the reply head as it arrives
    bool head_complete = false;             // the final reply's head has arrived, framing its body
    bool passed_over = false;               // the reply is a redirect whose body is dropped unread
    std::size_t skipped = 0;                // how much of that body was dropped
    std::optional<BodyFraming> framing;     // where the final reply's body ends
    std::vector<std::string_view> payload;  // of the body bytes at hand
    CompleteReplyClock complete_reply;      // whether a complete reply ends the transfer
    bool ended_complete = false;            // the program ended the transfer, the reply complete
    std::optional<GzipInflater> inflater;   // for a gzip-encoded reply body
    std::optional<std::string> abort_cause;
    std::string reply;
  };

  explicit CurlSession(SetupLimits limits) : limits_(limits), attempt_(limits) {}
  Status configure();
  Status set_request(const Request& request, const ProxyChoice& proxy, std::size_t body_size);
  // The outcome of the request's transfer that ended with `code`.
  Expected<CurlReply> outcome(CURLcode code, const Request& request, const ProxyChoice& proxy,
                              const PerformOptions& options);
  // Tells libcurl to close the connection of this transfer when it ends; undone by
  // `allow_reuse_again` after the transfer.
  void forbid_reuse() noexcept;
  void allow_reuse_again();

  // libcurl callbacks; `self` is the session. None lets an exception out: each answers
  // libcurl's abort code instead, with the cause in `attempt_.abort_cause`.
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

  // The parts of the callbacks' work, each one concern.
  bool take_reply_data(std::string_view data);
  bool take_payload(std::string_view payload);
  bool take_head_end();
  bool end_if_complete();
  bool request_body_sent();
  bool check_new_peer();
  bool take_connection(int local_port, bool new_connection);
  bool written();  // some of the request went out in this attempt
  bool check_request_went_out();
  std::optional<std::string> setup_time_check();
  void report_upload(curl_off_t uploaded) noexcept;

  SetupLimits limits_;
  ProxyEnvironment proxies_;
  Progress* progress_ = nullptr;  // shows the body going out; null when nothing is shown
  // The sockets libcurl has opened for connections, and what each one's replies spoke. An
  // entry may outlive its socket: a socket is found by its local port, which a closed one
  // no longer has, and a new socket with the same number replaces the entry.
  std::map<curl_socket_t, WireProtocol> sockets_;
  CurlList header_list_;  // the current request's headers; outlives the handle that points at it
  bool reuse_forbidden_ = false;  // CURLOPT_FORBID_REUSE is set on the handle
  Current request_;
  Attempt attempt_;  // holds the error buffer, so it outlives the handle too
  // Last, so destroyed first: libcurl may still write into the error buffer or call back while
  // the handle is cleaned up.
  CurlEasy handle_;
};

}  // namespace bfs
