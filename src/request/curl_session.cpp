#include "request/curl_session.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "http/address.h"
#include "http/trusted_roots.h"
#include "text/ascii.h"

namespace bfs {
namespace {

constexpr char kUserAgent[] = "bfs-upload/" BFS_VERSION;

// Client settings. libcurl has one limit for the whole connection set-up; the progress
// callback keeps the separate limits of its parts (setup_limits.h).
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

// "POST" -> "Post": how error texts name the method.
std::string method_word(std::string_view method) {
  if (method.empty()) return {};
  return method.front() + lower_ascii(method.substr(1));
}

}  // namespace

std::string failure_text(const Request& last_request, std::string_view cause,
                         std::string_view exchange_method) {
  Expected<Address> address = Address::parse(last_request.address);
  std::string shown = address ? address->display_form() : std::string("(unreadable address)");
  return method_word(exchange_method) + " \"" + shown + "\": " + std::string(cause);
}

namespace {

// Sets options one after another and keeps the first failure: an option that does not take
// effect would change what the service or the user sees.
class Options {
 public:
  explicit Options(CURL* handle) : handle_(handle) {}

  template <typename T>
  Options& set(CURLoption option, T value, const char* name) {
    if (failure_.empty()) {
      CURLcode code = curl_easy_setopt(handle_, option, value);
      if (code != CURLE_OK) failure_ = std::string(name) + ": " + curl_easy_strerror(code);
    }
    return *this;
  }

  Status status() const {
    if (failure_.empty()) return ok();
    return Error{"cannot set " + failure_};
  }

 private:
  CURL* handle_;
  std::string failure_;
};

// libcurl's global state, set up once per process.
Status global_init() {
  // Once per process; cleaned up at exit, after the transport (a local) is gone.
  struct GlobalInit {
    CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
    ~GlobalInit() {
      if (code == CURLE_OK) curl_global_cleanup();
    }
  };
  static GlobalInit init;
  if (init.code != CURLE_OK) return Error{std::string("libcurl: ") + curl_easy_strerror(init.code)};
  return ok();
}

// OpenSSL parses every certificate of a CA bundle file when the first connection is made, some
// 20 ms; from a hashed directory of the same system roots it loads only the one it needs.
// Where libcurl knows such a directory, the bundle is left out; elsewhere nothing changes.
Status use_hashed_root_directory(CURL* handle) {
  const char* directory = nullptr;
  if (curl_easy_getinfo(handle, CURLINFO_CAPATH, &directory) != CURLE_OK || directory == nullptr) {
    return ok();
  }
  // stat, not std::filesystem: that would pull most of libstdc++'s locale code into the
  // static Windows exe.
  struct stat status {};
  if (stat(directory, &status) != 0 || !S_ISDIR(status.st_mode)) return ok();
  return Options(handle).set(CURLOPT_CAINFO, nullptr, "CURLOPT_CAINFO").status();
}

// The static release build's libcurl has no roots built in, as it runs on any distribution:
// they are looked for at run time, for the server and for an HTTPS proxy alike.
#ifdef BFS_TRUSTED_ROOTS_AT_RUN_TIME
constexpr bool kRootsAtRunTime = true;
#else
constexpr bool kRootsAtRunTime = false;
#endif

Status use_roots_found_at_run_time(CURL* handle) {
  auto variable = [](const char* name) {
    const char* value = std::getenv(name);
    return std::string_view(value == nullptr ? "" : value);
  };
  auto exists = [](const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0;
  };
  TrustedRoots roots =
      find_trusted_roots({variable("SSL_CERT_FILE"), variable("SSL_CERT_DIR")}, exists);
  auto or_none = [](const std::string& path) { return path.empty() ? nullptr : path.c_str(); };
  return Options(handle)
      .set(CURLOPT_CAINFO, or_none(roots.bundle), "CURLOPT_CAINFO")
      .set(CURLOPT_CAPATH, or_none(roots.directory), "CURLOPT_CAPATH")
      .set(CURLOPT_PROXY_CAINFO, or_none(roots.bundle), "CURLOPT_PROXY_CAINFO")
      .set(CURLOPT_PROXY_CAPATH, or_none(roots.directory), "CURLOPT_PROXY_CAPATH")
      .status();
}

}  // namespace

Expected<std::unique_ptr<CurlSession>> CurlSession::create(ProxyEnvironment proxies,
                                                           Progress* progress, SetupLimits limits) {
  if (Status init = global_init(); !init) return Error{init.error()};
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
  Options options(h);
  options.set(CURLOPT_ERRORBUFFER, error_, "CURLOPT_ERRORBUFFER")
      .set(CURLOPT_NOSIGNAL, 1L, "CURLOPT_NOSIGNAL")
      .set(CURLOPT_PROTOCOLS_STR, "https,http", "CURLOPT_PROTOCOLS_STR")
      .set(CURLOPT_FOLLOWLOCATION, 0L, "CURLOPT_FOLLOWLOCATION")  // the redirect rules decide
      .set(CURLOPT_NOPROXY, "", "CURLOPT_NOPROXY")  // the proxy rules decide, not NO_PROXY
      .set(CURLOPT_HEADEROPT, static_cast<long>(CURLHEADER_SEPARATE),
           "CURLOPT_HEADEROPT")  // no Cookie to proxies
      .set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L, "CURLOPT_SUPPRESS_CONNECT_HEADERS")
      .set(CURLOPT_USERAGENT, kUserAgent, "CURLOPT_USERAGENT")  // for a proxy's CONNECT
      // gzip is asked for in the header list and decoded by the program, under a size
      // limit; libcurl would also decode encodings that were never asked for.
      .set(CURLOPT_ACCEPT_ENCODING, nullptr, "CURLOPT_ACCEPT_ENCODING")
      .set(CURLOPT_HTTP_CONTENT_DECODING, 0L, "CURLOPT_HTTP_CONTENT_DECODING")
      // The body comes in its chunked framing, so the program sees where it ends (libcurl
      // still reads the framing to end the transfer).
      .set(CURLOPT_HTTP_TRANSFER_DECODING, 0L, "CURLOPT_HTTP_TRANSFER_DECODING")
      .set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS), "CURLOPT_HTTP_VERSION")
      .set(CURLOPT_SSLVERSION, kTlsVersions, "CURLOPT_SSLVERSION")
      .set(CURLOPT_PROXY_SSLVERSION, kTlsVersions, "CURLOPT_PROXY_SSLVERSION")
      .set(CURLOPT_SSL_VERIFYPEER, 1L, "CURLOPT_SSL_VERIFYPEER")
      .set(CURLOPT_SSL_VERIFYHOST, 2L, "CURLOPT_SSL_VERIFYHOST")
      .set(CURLOPT_PROXY_SSL_VERIFYPEER, 1L, "CURLOPT_PROXY_SSL_VERIFYPEER")
      .set(CURLOPT_PROXY_SSL_VERIFYHOST, 2L, "CURLOPT_PROXY_SSL_VERIFYHOST")
      // Schannel checks revocation by default and fails when the revocation server cannot be
      // reached; OpenSSL ignores the option.
      .set(CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT),
           "CURLOPT_SSL_OPTIONS")
      .set(CURLOPT_CONNECTTIMEOUT_MS, whole_setup_ms, "CURLOPT_CONNECTTIMEOUT_MS")
      .set(CURLOPT_TIMEOUT_MS, 0L, "CURLOPT_TIMEOUT_MS")  // no limit for the whole upload
      .set(CURLOPT_TCP_KEEPALIVE, 1L, "CURLOPT_TCP_KEEPALIVE")
      .set(CURLOPT_TCP_KEEPIDLE, kKeepAliveSeconds, "CURLOPT_TCP_KEEPIDLE")
      .set(CURLOPT_TCP_KEEPINTVL, kKeepAliveSeconds, "CURLOPT_TCP_KEEPINTVL")
      .set(CURLOPT_HAPPY_EYEBALLS_TIMEOUT_MS, kSecondAddressFamilyAfterMs,
           "CURLOPT_HAPPY_EYEBALLS_TIMEOUT_MS")
      .set(CURLOPT_MAXAGE_CONN, kIdleConnectionSeconds, "CURLOPT_MAXAGE_CONN")
      .set(CURLOPT_MAXCONNECTS, kConnectionsKept, "CURLOPT_MAXCONNECTS")
      .set(CURLOPT_READFUNCTION, &CurlSession::on_body_wanted, "CURLOPT_READFUNCTION")
      .set(CURLOPT_READDATA, this, "CURLOPT_READDATA")
      .set(CURLOPT_SEEKFUNCTION, &CurlSession::on_rewind, "CURLOPT_SEEKFUNCTION")
      .set(CURLOPT_SEEKDATA, this, "CURLOPT_SEEKDATA")
      .set(CURLOPT_WRITEFUNCTION, &CurlSession::on_reply_data, "CURLOPT_WRITEFUNCTION")
      .set(CURLOPT_WRITEDATA, this, "CURLOPT_WRITEDATA")
      .set(CURLOPT_HEADERFUNCTION, &CurlSession::on_header_line, "CURLOPT_HEADERFUNCTION")
      .set(CURLOPT_HEADERDATA, this, "CURLOPT_HEADERDATA")
      .set(CURLOPT_PREREQFUNCTION, &CurlSession::on_connected, "CURLOPT_PREREQFUNCTION")
      .set(CURLOPT_PREREQDATA, this, "CURLOPT_PREREQDATA")
      .set(CURLOPT_SOCKOPTFUNCTION, &CurlSession::on_new_socket, "CURLOPT_SOCKOPTFUNCTION")
      .set(CURLOPT_SOCKOPTDATA, this, "CURLOPT_SOCKOPTDATA")
      .set(CURLOPT_NOPROGRESS, 0L, "CURLOPT_NOPROGRESS")
      .set(CURLOPT_XFERINFOFUNCTION, &CurlSession::on_progress, "CURLOPT_XFERINFOFUNCTION")
      .set(CURLOPT_XFERINFODATA, this, "CURLOPT_XFERINFODATA");
  if (Status set = options.status(); !set) return set;
  return kRootsAtRunTime ? use_roots_found_at_run_time(h) : use_hashed_root_directory(h);
}

namespace {

// The header fields in the order an HTTP/1.1 head shows them after "Host": libcurl writes
// custom fields in list order and leaves out its own for each name the list has.
Expected<CurlList> make_header_list(const Request& request, std::size_t body_size) {
  std::vector<std::string> lines = {std::string("User-Agent: ") + kUserAgent};
  if (request.has_body) lines.push_back("Content-Length: " + std::to_string(body_size));
  for (const Header& header : request.headers) {
    std::string value = wire_header_value(header.value);
    // "Name:" alone would remove the field; "Name;" sends it empty.
    lines.push_back(value.empty() ? header.name + ";" : header.name + ": " + value);
  }
  lines.push_back("Accept-Encoding: gzip");
  lines.push_back("Accept:");  // none of libcurl's "Accept: */*"
  lines.push_back("Expect:");  // no "100-continue" wait before the body

  CurlList list;
  for (const std::string& line : lines) {
    curl_slist* head = curl_slist_append(list.get(), line.c_str());
    if (head == nullptr) return Error{"out of memory"};  // the list so far is still owned
    if (!list) list.reset(head);
  }
  return list;
}

}  // namespace

Status CurlSession::set_request(const Request& request, const ProxyChoice& proxy,
                                std::size_t body_size) {
  Expected<CurlList> list = make_header_list(request, body_size);
  if (!list) return Error{list.error()};

  Options options(handle_.get());
  options.set(CURLOPT_HTTPHEADER, list->get(), "CURLOPT_HTTPHEADER");
  if (Status set = options.status(); !set) return set;
  header_list_ = std::move(*list);  // the handle points at the new list now, not the old one

  bool default_method = request.method == (request.has_body ? "POST" : "GET");
  options.set(CURLOPT_URL, request.address.c_str(), "CURLOPT_URL")
      .set(CURLOPT_PROXY, proxy.url.c_str(), "CURLOPT_PROXY");  // "" goes direct
  if (request.has_body) {
    // The body is read from the upload body's memory through the read callback, so that
    // libcurl cannot send it a second time without asking.
    options.set(CURLOPT_POST, 1L, "CURLOPT_POST")
        .set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_size),
             "CURLOPT_POSTFIELDSIZE_LARGE");
  } else {
    options.set(CURLOPT_HTTPGET, 1L, "CURLOPT_HTTPGET");
  }
  options.set(CURLOPT_CUSTOMREQUEST, default_method ? nullptr : request.method.c_str(),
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
    set = Options(handle_.get())
              .set(CURLOPT_TIMEOUT_MS, static_cast<long>(options.time_limit.count()),
                   "CURLOPT_TIMEOUT_MS")
              .status();
  }
  if (!set) return failure(hide_proxy_credentials(set.error(), proxy));

  body_ = body;
  check_tls_ = address->scheme() == "https";
  host_ = address->host();
  retries_.start();
  CURLcode code = CURLE_OK;
  for (int attempt = 1;; ++attempt) {
    start_attempt(proxy_kind(proxy));
    code = curl_easy_perform(handle_.get());
    allow_reuse_again();
    if (attempt > 1) curl_easy_setopt(handle_.get(), CURLOPT_FRESH_CONNECT, 0L);
    if (dropped_ == Dropped::kNo) break;
    // A kept connection was dropped with nothing of the request written into it: the request
    // goes out on a new connection, which is never dropped so.
    Status fresh =
        Options(handle_.get()).set(CURLOPT_FRESH_CONNECT, 1L, "CURLOPT_FRESH_CONNECT").status();
    if (!fresh || attempt == 2) {
      body_ = {};
      return failure(fresh ? std::string(kNoStreamAllowed) : fresh.error());
    }
  }
  body_ = {};  // the handle must not keep a view of the body past this call

  // libcurl 7.88 fails a transfer when the server ends the stream with RST_STREAM(NO_ERROR)
  // while the request body is still going out, though the reply came whole before it (RFC
  // 9113, 8.1): the one failure it reports without an error text. (When the reset comes in
  // the same read as the reply, this libcurl loses the reply itself; the Windows build's
  // libcurl is patched for that, as Schannel hands several TLS records over at once.)
  bool reset_after_reply = code == CURLE_HTTP2_STREAM && error_[0] == '\0' && head_complete_ &&
                           framing_ && framing_->whole_at_end();
  if (ended_complete_ || reset_after_reply) code = CURLE_OK;
  // The connection closed inside the reply head, or after an interim 1xx head: libcurl takes
  // what came for an empty reply, for a body cut short, or for none at all.
  bool head_cut_short =
      !head_complete_ && !abort_cause_ &&
      (code == CURLE_OK ||
       (head_.status() != 0 && (code == CURLE_PARTIAL_FILE || code == CURLE_GOT_NOTHING)));
  if (head_cut_short) return failure(kHeadCutShort);
  // A passed-over redirect's body is never the reply: it may break off, or be cut short by
  // the program, without harm.
  if (code != CURLE_OK && !(head_complete_ && passed_over_)) {
    std::string cause = abort_cause_        ? *abort_cause_
                        : error_[0] != '\0' ? std::string(error_)
                                            : std::string(curl_easy_strerror(code));
    cause = hide_proxy_credentials(std::move(cause), proxy);
    if (head_complete_) return Error{cause};  // the reply body broke off
    return failure(cause);
  }
  if (inflater_) {
    if (Status complete = inflater_->finish(); !complete) return Error{complete.error()};
  }

  CurlReply result;
  result.status = head_.status();
  result.location = head_.location();
  result.set_cookies = head_.set_cookies();
  result.body = std::move(reply_);
  reply_ = std::string();  // no capacity kept from a large reply
  return result;
}

// Everything about one attempt at the request starts anew; the retry rule goes on across
// attempts.
void CurlSession::start_attempt(ProxyKind proxy) {
  body_handed_ = 0;
  setup_clock_.start(std::chrono::steady_clock::now(), proxy);
  new_sockets_ = 0;
  new_sockets_at_last_ready_ = 0;
  last_socket_ = CURL_SOCKET_BAD;
  socket_ = CURL_SOCKET_BAD;
  connection_new_ = false;
  written_when_ready_.reset();
  watch_head_ = false;
  dropped_ = Dropped::kNo;
  head_ = ReplyHead();
  head_complete_ = false;
  passed_over_ = false;
  skipped_ = 0;
  framing_.reset();
  complete_at_.reset();
  ended_complete_ = false;
  inflater_.reset();
  abort_cause_.reset();
  reply_.clear();
  error_[0] = '\0';
}

void CurlSession::forbid_reuse() noexcept {
  // libcurl reads the option when the transfer ends, also when set from a callback; without
  // it, an aborted transfer's HTTP/2 connection would stay in the pool.
  curl_easy_setopt(handle_.get(), CURLOPT_FORBID_REUSE, 1L);
  reuse_forbidden_ = true;
}

void CurlSession::allow_reuse_again() {
  if (!reuse_forbidden_) return;
  curl_easy_setopt(handle_.get(), CURLOPT_FORBID_REUSE, 0L);
  reuse_forbidden_ = false;
}

}  // namespace bfs
