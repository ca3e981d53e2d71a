#include "request/curl_session.h"

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "http/address.h"
#include "request/curl_global.h"
#include "request/curl_options.h"
#include "request/curl_roots.h"

namespace bfs {
namespace {

// Client settings. libcurl has one limit for the whole connection set-up; the progress
// callback keeps the separate limits of its parts (http/setup_limits.h).
constexpr long kKeepAliveSeconds = 30;
constexpr long kSecondAddressFamilyAfterMs = 300;
constexpr long kIdleConnectionSeconds = 90;
constexpr long kConnectionsKept = 100;
// TLS 1.2 up to the newest the TLS library has: 1.3 with OpenSSL. Naming 1.3 as the maximum
// would make Schannel before Windows 11 refuse every connection instead of offering 1.2.
constexpr long kTlsVersions =
    static_cast<long>(CURL_SSLVERSION_TLSv1_2) | static_cast<long>(CURL_SSLVERSION_MAX_DEFAULT);

ProxyKind proxy_kind(const ProxyChoice& proxy) {
  if (proxy.direct()) return ProxyKind::kNone;
  return proxy.url.starts_with("socks") ? ProxyKind::kSocks : ProxyKind::kConnect;
}

// The request's header lines (http/request.h) as libcurl's list.
Expected<CurlList> make_header_list(const Request& request, std::size_t body_size) {
  CurlList list;
  for (const std::string& line : request_header_lines(request, body_size)) {
    curl_slist* head = curl_slist_append(list.get(), line.c_str());
    if (head == nullptr) return Error{"out of memory"};  // the list so far is still owned
    if (!list) list.reset(head);
  }
  return list;
}

}  // namespace

Expected<std::unique_ptr<CurlSession>> CurlSession::create(ProxyEnvironment proxies,
                                                           Progress* progress, SetupLimits limits) {
  if (Status init = curl_global_status(); !init) return Error{init.error()};
  std::unique_ptr<CurlSession> session(new CurlSession(limits));
  session->proxies_ = std::move(proxies);
  session->progress_ = progress;
  session->handle_.reset(curl_easy_init());
  if (!session->handle_) return Error{"libcurl: cannot make a transfer handle"};
  if (Status configured = session->configure(); !configured) {
    return Error{"libcurl: " + configured.error()};
  }
  return session;
}

// Options that stay the same for every request of the run.
Status CurlSession::configure() {
  CURL* h = handle_.get();
  long whole_setup_ms = static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(limits_.whole()).count());
  CurlOptions options(h);
  options.set<CURLOPT_ERRORBUFFER>(attempt_.error, "CURLOPT_ERRORBUFFER")
      .set<CURLOPT_NOSIGNAL>(1L, "CURLOPT_NOSIGNAL")
      .set<CURLOPT_PROTOCOLS_STR>("https,http", "CURLOPT_PROTOCOLS_STR")
      .set<CURLOPT_FOLLOWLOCATION>(0L, "CURLOPT_FOLLOWLOCATION")  // the redirect rules decide
      .set<CURLOPT_NOPROXY>("", "CURLOPT_NOPROXY")  // the proxy rules decide, not NO_PROXY
      .set<CURLOPT_HEADEROPT>(static_cast<long>(CURLHEADER_SEPARATE),
                              "CURLOPT_HEADEROPT")  // no Cookie to proxies
      .set<CURLOPT_SUPPRESS_CONNECT_HEADERS>(1L, "CURLOPT_SUPPRESS_CONNECT_HEADERS")
      .set<CURLOPT_USERAGENT>(kUserAgent, "CURLOPT_USERAGENT")  // for a proxy's CONNECT
      // gzip is asked for in the header list and decoded by the program, under a size
      // limit; libcurl would also decode encodings that were never asked for.
      .set<CURLOPT_ACCEPT_ENCODING>(nullptr, "CURLOPT_ACCEPT_ENCODING")
      .set<CURLOPT_HTTP_CONTENT_DECODING>(0L, "CURLOPT_HTTP_CONTENT_DECODING")
      // The body comes in its chunked framing, so the program sees where it ends (libcurl
      // still reads the framing to end the transfer).
      .set<CURLOPT_HTTP_TRANSFER_DECODING>(0L, "CURLOPT_HTTP_TRANSFER_DECODING")
      .set<CURLOPT_HTTP_VERSION>(static_cast<long>(CURL_HTTP_VERSION_2TLS), "CURLOPT_HTTP_VERSION")
      .set<CURLOPT_SSLVERSION>(kTlsVersions, "CURLOPT_SSLVERSION")
      .set<CURLOPT_PROXY_SSLVERSION>(kTlsVersions, "CURLOPT_PROXY_SSLVERSION")
      .set<CURLOPT_SSL_VERIFYPEER>(1L, "CURLOPT_SSL_VERIFYPEER")
      .set<CURLOPT_SSL_VERIFYHOST>(2L, "CURLOPT_SSL_VERIFYHOST")
      .set<CURLOPT_PROXY_SSL_VERIFYPEER>(1L, "CURLOPT_PROXY_SSL_VERIFYPEER")
      .set<CURLOPT_PROXY_SSL_VERIFYHOST>(2L, "CURLOPT_PROXY_SSL_VERIFYHOST")
      // Schannel checks revocation by default and fails when the revocation server cannot be
      // reached; OpenSSL ignores the option.
      .set<CURLOPT_SSL_OPTIONS>(static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT),
                                "CURLOPT_SSL_OPTIONS")
      .set<CURLOPT_CONNECTTIMEOUT_MS>(whole_setup_ms, "CURLOPT_CONNECTTIMEOUT_MS")
      .set<CURLOPT_TIMEOUT_MS>(0L, "CURLOPT_TIMEOUT_MS")  // no limit for the whole upload
      .set<CURLOPT_TCP_KEEPALIVE>(1L, "CURLOPT_TCP_KEEPALIVE")
      .set<CURLOPT_TCP_KEEPIDLE>(kKeepAliveSeconds, "CURLOPT_TCP_KEEPIDLE")
      .set<CURLOPT_TCP_KEEPINTVL>(kKeepAliveSeconds, "CURLOPT_TCP_KEEPINTVL")
      .set<CURLOPT_HAPPY_EYEBALLS_TIMEOUT_MS>(kSecondAddressFamilyAfterMs,
                                              "CURLOPT_HAPPY_EYEBALLS_TIMEOUT_MS")
      .set<CURLOPT_MAXAGE_CONN>(kIdleConnectionSeconds, "CURLOPT_MAXAGE_CONN")
      .set<CURLOPT_MAXCONNECTS>(kConnectionsKept, "CURLOPT_MAXCONNECTS")
      .set<CURLOPT_READFUNCTION>(&CurlSession::on_body_wanted, "CURLOPT_READFUNCTION")
      .set<CURLOPT_READDATA>(this, "CURLOPT_READDATA")
      .set<CURLOPT_SEEKFUNCTION>(&CurlSession::on_rewind, "CURLOPT_SEEKFUNCTION")
      .set<CURLOPT_SEEKDATA>(this, "CURLOPT_SEEKDATA")
      .set<CURLOPT_WRITEFUNCTION>(&CurlSession::on_reply_data, "CURLOPT_WRITEFUNCTION")
      .set<CURLOPT_WRITEDATA>(this, "CURLOPT_WRITEDATA")
      .set<CURLOPT_HEADERFUNCTION>(&CurlSession::on_header_line, "CURLOPT_HEADERFUNCTION")
      .set<CURLOPT_HEADERDATA>(this, "CURLOPT_HEADERDATA")
      .set<CURLOPT_PREREQFUNCTION>(&CurlSession::on_connected, "CURLOPT_PREREQFUNCTION")
      .set<CURLOPT_PREREQDATA>(this, "CURLOPT_PREREQDATA")
      .set<CURLOPT_SOCKOPTFUNCTION>(&CurlSession::on_new_socket, "CURLOPT_SOCKOPTFUNCTION")
      .set<CURLOPT_SOCKOPTDATA>(this, "CURLOPT_SOCKOPTDATA")
      .set<CURLOPT_NOPROGRESS>(0L, "CURLOPT_NOPROGRESS")
      .set<CURLOPT_XFERINFOFUNCTION>(&CurlSession::on_progress, "CURLOPT_XFERINFOFUNCTION")
      .set<CURLOPT_XFERINFODATA>(this, "CURLOPT_XFERINFODATA");
  if (Status set = options.status(); !set) return set;
  return use_trusted_roots(h);
}

Status CurlSession::set_request(const Request& request, const ProxyChoice& proxy,
                                std::size_t body_size) {
  Expected<CurlList> list = make_header_list(request, body_size);
  if (!list) return Error{list.error()};

  CurlOptions options(handle_.get());
  options.set<CURLOPT_HTTPHEADER>(list->get(), "CURLOPT_HTTPHEADER");
  if (Status set = options.status(); !set) return set;
  header_list_ = std::move(*list);  // the handle points at the new list now, not the old one

  bool default_method = request.method == (request.has_body ? "POST" : "GET");
  // A request takes a kept connection unless its first attempt had one dropped (`perform`);
  // set here, so no path out of an earlier request leaves a new connection asked for.
  options.set<CURLOPT_FRESH_CONNECT>(0L, "CURLOPT_FRESH_CONNECT")
      .set<CURLOPT_URL>(request.address.c_str(), "CURLOPT_URL")
      .set<CURLOPT_PROXY>(proxy.url.c_str(), "CURLOPT_PROXY");  // "" goes direct
  if (request.has_body) {
    // The body is read from the upload body's memory through the read callback, so that
    // libcurl cannot send it a second time without asking.
    options.set<CURLOPT_POST>(1L, "CURLOPT_POST")
        .set<CURLOPT_POSTFIELDSIZE_LARGE>(static_cast<curl_off_t>(body_size),
                                          "CURLOPT_POSTFIELDSIZE_LARGE");
  } else {
    options.set<CURLOPT_HTTPGET>(1L, "CURLOPT_HTTPGET");
  }
  options.set<CURLOPT_CUSTOMREQUEST>(default_method ? nullptr : request.method.c_str(),
                                     "CURLOPT_CUSTOMREQUEST");
  return options.status();
}

Expected<CurlReply> CurlSession::perform(const Request& request, std::string_view body,
                                         const PerformOptions& options) {
  auto failure = [&](std::string_view cause) {
    return Error{failure_text(request, cause, options.exchange_method)};
  };
  // Checks made before anything is sent. The value is never shown: it may be the session.
  for (const Header& header : request.headers) {
    if (!valid_header_value(header.value)) {
      return failure("invalid header field value for \"" + header.name + "\"");
    }
  }
  Expected<Address> address = Address::parse(request.address);
  if (!address) return failure(address.error());
  ProxyChoice proxy = choose_proxy(proxies_, address->scheme(), address->host(), address->port());
  if (!request.has_body) body = {};
  Status set = set_request(request, proxy, body.size());
  if (set) {
    set = CurlOptions(handle_.get())
              .set<CURLOPT_TIMEOUT_MS>(static_cast<long>(options.time_limit.count()),
                                       "CURLOPT_TIMEOUT_MS")
              .status();
  }
  if (!set) return failure(hide_proxy_credentials(set.error(), proxy));

  request_ = Current{body, address->scheme() == "https", address->host(), RetryRule()};
  CURLcode code = CURLE_OK;
  for (int attempt = 1;; ++attempt) {
    attempt_ = Attempt(limits_);
    attempt_.setup_clock.start(std::chrono::steady_clock::now(), proxy_kind(proxy));
    code = curl_easy_perform(handle_.get());
    allow_reuse_again();
    if (attempt_.dropped == Dropped::kNo) break;
    // A kept connection was dropped with nothing of the request written into it: the request
    // goes out on a new connection, which is never dropped so.
    Status fresh =
        CurlOptions(handle_.get()).set<CURLOPT_FRESH_CONNECT>(1L, "CURLOPT_FRESH_CONNECT").status();
    if (!fresh || attempt == 2) {
      request_.body = {};
      return failure(fresh ? std::string(kNoStreamAllowed) : fresh.error());
    }
  }
  request_.body = {};  // the handle must not keep a view of the body past this call
  return outcome(code, request, proxy, options);
}

Expected<CurlReply> CurlSession::outcome(CURLcode code, const Request& request,
                                         const ProxyChoice& proxy, const PerformOptions& options) {
  auto failure = [&](std::string_view cause) {
    return Error{failure_text(request, cause, options.exchange_method)};
  };
  Attempt& done = attempt_;
  // libcurl 7.88 fails a transfer when the server ends the stream with RST_STREAM(NO_ERROR)
  // while the request body is still going out, though the reply came whole before it (RFC
  // 9113, 8.1): the one failure it reports without an error text. (When the reset comes in
  // the same read as the reply, this libcurl loses the reply itself; the Windows build's
  // libcurl is patched for that, as Schannel hands several TLS records over at once.)
  bool reset_after_reply = code == CURLE_HTTP2_STREAM && done.error[0] == '\0' &&
                           done.head_complete && done.framing && done.framing->whole_at_end();
  if (done.ended_complete || reset_after_reply) code = CURLE_OK;
  // The connection closed inside the reply head, or after an interim 1xx head: libcurl takes
  // what came for an empty reply, for a body cut short, or for none at all; libcurl 8 reports
  // a TLS connection closed without its close_notify as a failed receive.
  bool head_cut_short =
      !done.head_complete && !done.abort_cause &&
      (code == CURLE_OK ||
       (done.head.status() != 0 &&
        (code == CURLE_PARTIAL_FILE || code == CURLE_GOT_NOTHING || code == CURLE_RECV_ERROR)));
  if (head_cut_short) return failure(kHeadCutShort);
  // A passed-over redirect's body is never the reply: it may break off, or be cut short by
  // the program, without harm.
  if (code != CURLE_OK && !(done.head_complete && done.passed_over)) {
    std::string cause = done.abort_cause        ? *done.abort_cause
                        : done.error[0] != '\0' ? std::string(done.error)
                                                : std::string(curl_easy_strerror(code));
    cause = hide_proxy_credentials(std::move(cause), proxy);
    if (done.head_complete) return Error{cause};  // the reply body broke off
    return failure(cause);
  }
  if (done.inflater) {
    if (Status complete = done.inflater->finish(); !complete) return Error{complete.error()};
  }

  CurlReply result;
  result.status = done.head.status();
  result.location = done.head.location();
  result.set_cookies = done.head.set_cookies();
  result.body = std::move(done.reply);
  done.reply = std::string();  // no capacity kept from a large reply
  return result;
}

void CurlSession::forbid_reuse() noexcept {
  // libcurl reads the option when the transfer ends, also when set from a callback; without
  // it, an aborted transfer's HTTP/2 connection would stay in the pool.
  set_curl_option<CURLOPT_FORBID_REUSE>(handle_.get(), 1L);
  reuse_forbidden_ = true;
}

void CurlSession::allow_reuse_again() {
  if (!reuse_forbidden_) return;
  set_curl_option<CURLOPT_FORBID_REUSE>(handle_.get(), 0L);
  reuse_forbidden_ = false;
}

}  // namespace bfs
