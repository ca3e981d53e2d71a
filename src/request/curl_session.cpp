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
  options.set<CURLOPT_ERRORBUFFER>(error_, "CURLOPT_ERRORBUFFER")
      .set<CURLOPT_NOSIGNAL>(1L, "CURLOPT_NOSIGNAL")
      .set<CURLOPT_PROTOCOLS_STR>("https,http", "CURLOPT_PROTOCOLS_STR")
      .set<CURLOPT_FOLLOWLOCATION>(0L, "CURLOPT_FOLLOWLOCATION")  // the redirect rules decide
      .set<CURLOPT_NOPROXY>("", "CURLOPT_NOPROXY")  // the proxy rules decide, not NO_PROXY
      .set<CURLOPT_HEADEROPT>(static_cast<long>(CURLHEADER_SEPARATE),
                              "CURLOPT_HEADEROPT")  // no Cookie to proxies
      // A proxy's answer to CONNECT goes to the header callback: the exchange sees where it
      // ends (libcurl tells the status alone, at its first line).
      .set<CURLOPT_SUPPRESS_CONNECT_HEADERS>(0L, "CURLOPT_SUPPRESS_CONNECT_HEADERS")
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
  options.set<CURLOPT_URL>(request.address.c_str(), "CURLOPT_URL")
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

  request_ = Current{body, address->scheme() == "https", address->host()};
  exchange_.emplace(ExchangeSettings{limits_, proxy_kind(proxy), body.size(),
                                     http2_header_block_bound(request, body.size())});
  Verdict verdict;
  do {
    verdict = attempt();
    if (exchange_->retire_connection()) {
      if (Status renewed = renew_handle(); !renewed) {
        verdict = Verdict{Verdict::Kind::kFailure, renewed.error(), true};
      }
    }
  } while (verdict.kind == Verdict::Kind::kSendAgain);
  request_.body = {};  // the handle must not keep a view of the body past this call

  if (verdict.kind == Verdict::Kind::kFailure) {
    std::string cause = hide_proxy_credentials(std::move(verdict.cause), proxy);
    if (verdict.before_reply) return failure(cause);
    return Error{cause};  // the reply body broke off
  }
  CurlReply result;
  result.status = exchange_->head().status();
  result.location = exchange_->head().location();
  result.set_cookies = exchange_->head().set_cookies();
  result.body = exchange_->take_body();
  return result;
}

namespace {

TransferEnd transfer_end(CURLcode code) {
  switch (code) {
    case CURLE_OK:
      return TransferEnd::kOk;
    case CURLE_ABORTED_BY_CALLBACK:
    case CURLE_WRITE_ERROR:
      return TransferEnd::kStopped;
    case CURLE_HTTP2_STREAM:
      return TransferEnd::kStreamError;
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
      return TransferEnd::kCutShort;
    default:
      return TransferEnd::kOther;
  }
}

}  // namespace

Verdict CurlSession::attempt() {
  exchange_->begin(std::chrono::steady_clock::now());
  body_handed_ = 0;
  last_socket_ = CURL_SOCKET_BAD;
  socket_ = CURL_SOCKET_BAD;
  error_[0] = '\0';
  CURLcode code = curl_easy_perform(handle_.get());
  return exchange_->finish(transfer_end(code), error_, curl_easy_strerror(code));
}

Status CurlSession::renew_handle() {
  CurlEasy renewed(curl_easy_duphandle(handle_.get()));
  if (!renewed) return Error{"libcurl: cannot make a transfer handle"};
  handle_ = std::move(renewed);  // the old handle closes every connection it kept
  return ok();
}

}  // namespace bfs
