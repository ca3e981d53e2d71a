#include "upload/curl_transport.h"

#include <curl/curl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/tls_peer_check.h"
#include "upload/address.h"
#include "upload/curl_handles.h"
#include "upload/redirect.h"

namespace bfs {
namespace {

constexpr char kUserAgent[] = "bfs-upload/" BFS_VERSION;

// Client settings. libcurl has one limit for the whole connection set-up, so the connect
// limit also bounds a proxy's CONNECT answer and the TLS handshake.
constexpr long kConnectLimitMs = 30'000;
constexpr long kKeepAliveSeconds = 30;
constexpr long kSecondAddressFamilyAfterMs = 300;
constexpr long kIdleConnectionSeconds = 90;
constexpr long kConnectionsKept = 100;
// TLS 1.2 up to the newest the TLS library has: 1.3 with OpenSSL. Naming 1.3 as the maximum
// would make Schannel before Windows 11 refuse every connection instead of offering 1.2.
constexpr long kTlsVersions =
    static_cast<long>(CURL_SSLVERSION_TLSv1_2) | static_cast<long>(CURL_SSLVERSION_MAX_DEFAULT);

// libcurl would send a request again on a fresh connection when a reused one dies before
// the reply starts; once any of the body went out, the program refuses that.
constexpr char kNotSentAgain[] =
    "connection closed before the reply after the request was sent; not sending it again";

std::string upload_address() { return std::string("https://") + kApiHost + kUploadPath; }

// "POST" -> "Post": how error texts name the method.
std::string method_word(std::string_view method) {
  std::string word(method);
  for (std::size_t i = 1; i < word.size(); ++i) {
    if (word[i] >= 'A' && word[i] <= 'Z') word[i] = static_cast<char>(word[i] + 32);
  }
  return word;
}

// Every exchange begins with the upload's POST, and its failures are named after it.
constexpr std::string_view kUploadMethod = "POST";

// `Post "<address of the last request>": <cause>`, with any password in the address hidden.
std::string failure_text(const Request& last_request, std::string_view cause) {
  Expected<Address> address = Address::parse(last_request.address);
  std::string shown = address ? address->display_form() : std::string("(unreadable address)");
  return method_word(kUploadMethod) + " \"" + shown + "\": " + std::string(cause);
}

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

// OpenSSL parses every certificate of a CA bundle file when the first connection is made, some
// 20 ms; from a hashed directory of the same system roots it loads only the one it needs.
// Where libcurl knows such a directory, the bundle is left out; elsewhere nothing changes.
Status use_hashed_root_directory(CURL* handle) {
  const char* directory = nullptr;
  if (curl_easy_getinfo(handle, CURLINFO_CAPATH, &directory) != CURLE_OK || directory == nullptr) {
    return ok();
  }
  // stat, not std::filesystem: that would bring some 0.9 MB of libstdc++ into the Windows exe.
  struct stat info;
  if (stat(directory, &info) != 0 || !S_ISDIR(info.st_mode)) return ok();
  return Options(handle).set(CURLOPT_CAINFO, nullptr, "CURLOPT_CAINFO").status();
}

struct Reply {
  long status = 0;
  std::string location;  // "" when there is none
  std::string body;
};

}  // namespace

struct CurlTransport::State {
  ProxyEnvironment proxies;
  CurlList header_list;  // the current request's headers; outlives the handle that points at it
  CurlEasy handle;
  char error[CURL_ERROR_SIZE] = {};

  // The request under way, shared with the callbacks.
  std::string_view body;        // the bytes to send, empty for a request without body
  std::size_t body_handed = 0;  // how many of them libcurl has taken
  bool check_tls = false;
  std::string host;
  int prereq_calls = 0;
  bool head_complete = false;  // the final reply's head has arrived
  std::optional<std::string> abort_cause;
  std::string reply;

  Status configure();
  Expected<Reply> perform(const Request& request);
  Status set_request(const Request& request, const ProxyChoice& proxy);

  static std::size_t on_body_wanted(char* buffer, std::size_t size, std::size_t count, void* self);
  static int on_rewind(void* self, curl_off_t offset, int origin);
  static std::size_t on_reply_data(char* data, std::size_t size, std::size_t count, void* self);
  static std::size_t on_header_line(char* data, std::size_t size, std::size_t count, void* self);
  static int on_connected(void* self, char* remote_ip, char* local_ip, int remote_port,
                          int local_port);
};

// Options that stay the same for every request of the run.
Status CurlTransport::State::configure() {
  CURL* h = handle.get();
  Options options(h);
  options.set(CURLOPT_ERRORBUFFER, error, "CURLOPT_ERRORBUFFER")
      .set(CURLOPT_NOSIGNAL, 1L, "CURLOPT_NOSIGNAL")
      .set(CURLOPT_PROTOCOLS_STR, "https,http", "CURLOPT_PROTOCOLS_STR")
      .set(CURLOPT_FOLLOWLOCATION, 0L, "CURLOPT_FOLLOWLOCATION")  // the redirect rules decide
      .set(CURLOPT_NOPROXY, "", "CURLOPT_NOPROXY")  // the proxy rules decide, not NO_PROXY
      .set(CURLOPT_HEADEROPT, static_cast<long>(CURLHEADER_SEPARATE),
           "CURLOPT_HEADEROPT")  // no Cookie to proxies
      .set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L, "CURLOPT_SUPPRESS_CONNECT_HEADERS")
      .set(CURLOPT_USERAGENT, kUserAgent, "CURLOPT_USERAGENT")  // for a proxy's CONNECT
      .set(CURLOPT_ACCEPT_ENCODING, "gzip", "CURLOPT_ACCEPT_ENCODING")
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
      .set(CURLOPT_CONNECTTIMEOUT_MS, kConnectLimitMs, "CURLOPT_CONNECTTIMEOUT_MS")
      .set(CURLOPT_TIMEOUT_MS, 0L, "CURLOPT_TIMEOUT_MS")  // no limit for the whole upload
      .set(CURLOPT_TCP_KEEPALIVE, 1L, "CURLOPT_TCP_KEEPALIVE")
      .set(CURLOPT_TCP_KEEPIDLE, kKeepAliveSeconds, "CURLOPT_TCP_KEEPIDLE")
      .set(CURLOPT_TCP_KEEPINTVL, kKeepAliveSeconds, "CURLOPT_TCP_KEEPINTVL")
      .set(CURLOPT_HAPPY_EYEBALLS_TIMEOUT_MS, kSecondAddressFamilyAfterMs,
           "CURLOPT_HAPPY_EYEBALLS_TIMEOUT_MS")
      .set(CURLOPT_MAXAGE_CONN, kIdleConnectionSeconds, "CURLOPT_MAXAGE_CONN")
      .set(CURLOPT_MAXCONNECTS, kConnectionsKept, "CURLOPT_MAXCONNECTS")
      .set(CURLOPT_READFUNCTION, &State::on_body_wanted, "CURLOPT_READFUNCTION")
      .set(CURLOPT_READDATA, this, "CURLOPT_READDATA")
      .set(CURLOPT_SEEKFUNCTION, &State::on_rewind, "CURLOPT_SEEKFUNCTION")
      .set(CURLOPT_SEEKDATA, this, "CURLOPT_SEEKDATA")
      .set(CURLOPT_WRITEFUNCTION, &State::on_reply_data, "CURLOPT_WRITEFUNCTION")
      .set(CURLOPT_WRITEDATA, this, "CURLOPT_WRITEDATA")
      .set(CURLOPT_HEADERFUNCTION, &State::on_header_line, "CURLOPT_HEADERFUNCTION")
      .set(CURLOPT_HEADERDATA, this, "CURLOPT_HEADERDATA")
      .set(CURLOPT_PREREQFUNCTION, &State::on_connected, "CURLOPT_PREREQFUNCTION")
      .set(CURLOPT_PREREQDATA, this, "CURLOPT_PREREQDATA");
  if (Status set = options.status(); !set) return set;
  return use_hashed_root_directory(h);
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

Status CurlTransport::State::set_request(const Request& request, const ProxyChoice& proxy) {
  Expected<CurlList> list = make_header_list(request, body.size());
  if (!list) return Error{list.error()};

  Options options(handle.get());
  options.set(CURLOPT_HTTPHEADER, list->get(), "CURLOPT_HTTPHEADER");
  if (Status set = options.status(); !set) return set;
  header_list = std::move(*list);  // the handle points at the new list now, not the old one

  bool default_method = request.method == (request.has_body ? "POST" : "GET");
  options.set(CURLOPT_URL, request.address.c_str(), "CURLOPT_URL")
      .set(CURLOPT_PROXY, proxy.url.c_str(), "CURLOPT_PROXY");  // "" goes direct
  if (request.has_body) {
    // The body is read from the upload body's memory through the read callback, so that
    // libcurl cannot send it a second time without asking.
    options.set(CURLOPT_POST, 1L, "CURLOPT_POST")
        .set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()),
             "CURLOPT_POSTFIELDSIZE_LARGE");
  } else {
    options.set(CURLOPT_HTTPGET, 1L, "CURLOPT_HTTPGET");
  }
  options.set(CURLOPT_CUSTOMREQUEST, default_method ? nullptr : request.method.c_str(),
              "CURLOPT_CUSTOMREQUEST");
  return options.status();
}

Expected<Reply> CurlTransport::State::perform(const Request& request) {
  // Checks made before anything is sent. The value is never shown: it may be the session.
  for (const Header& header : request.headers) {
    if (!valid_header_value(header.value)) {
      return Error{failure_text(request, "invalid header field value for \"" + header.name + "\"")};
    }
  }
  Expected<Address> address = Address::parse(request.address);
  if (!address) return Error{failure_text(request, address.error())};
  ProxyChoice proxy = choose_proxy(proxies, address->scheme(), address->host(), address->port());
  if (Status set = set_request(request, proxy); !set) {
    return Error{failure_text(request, hide_proxy_credentials(set.error(), proxy))};
  }

  body_handed = 0;
  check_tls = address->scheme() == "https";
  host = address->host();
  prereq_calls = 0;
  head_complete = false;
  abort_cause.reset();
  reply.clear();
  error[0] = '\0';

  CURLcode code = curl_easy_perform(handle.get());
  if (code != CURLE_OK) {
    std::string cause = abort_cause        ? *abort_cause
                        : error[0] != '\0' ? std::string(error)
                                           : std::string(curl_easy_strerror(code));
    cause = hide_proxy_credentials(std::move(cause), proxy);
    if (head_complete) return Error{cause};  // the reply body broke off
    return Error{failure_text(request, cause)};
  }

  Reply result;
  curl_easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &result.status);
  curl_header* location = nullptr;
  if (curl_easy_header(handle.get(), "Location", 0, CURLH_HEADER, -1, &location) == CURLHE_OK) {
    result.location = location->value;
  }
  result.body = std::move(reply);
  return result;
}

std::size_t CurlTransport::State::on_body_wanted(char* buffer, std::size_t size, std::size_t count,
                                                 void* self) {
  auto& state = *static_cast<State*>(self);
  std::size_t piece = std::min(size * count, state.body.size() - state.body_handed);
  std::copy_n(state.body.data() + state.body_handed, piece, buffer);
  state.body_handed += piece;
  return piece;
}

int CurlTransport::State::on_rewind(void* self, curl_off_t offset, int origin) {
  auto& state = *static_cast<State*>(self);
  if (offset == 0 && origin == SEEK_SET && state.body_handed == 0) return CURL_SEEKFUNC_OK;
  state.abort_cause = kNotSentAgain;
  return CURL_SEEKFUNC_FAIL;
}

std::size_t CurlTransport::State::on_reply_data(char* data, std::size_t size, std::size_t count,
                                                void* self) {
  auto& state = *static_cast<State*>(self);
  try {
    state.reply.append(data, size * count);
  } catch (const std::bad_alloc&) {
    state.abort_cause = "reply too large for memory";
    return 0;
  }
  return size * count;
}

std::size_t CurlTransport::State::on_header_line(char* data, std::size_t size, std::size_t count,
                                                 void* self) {
  auto& state = *static_cast<State*>(self);
  std::string_view line(data, size * count);
  if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl_easy_getinfo(state.handle.get(), CURLINFO_RESPONSE_CODE, &status);
    if (status >= 200) state.head_complete = true;  // not a 1xx interim head
  }
  return size * count;
}

// After the connection (and its TLS handshake) is ready, before the request goes out.
int CurlTransport::State::on_connected(void* self, char* /*remote_ip*/, char* /*local_ip*/,
                                       int /*remote_port*/, int /*local_port*/) {
  auto& state = *static_cast<State*>(self);
  if (++state.prereq_calls > 1 && state.body_handed > 0) {
    state.abort_cause = kNotSentAgain;  // a retry after part of the body went out
    return CURL_PREREQFUNC_ABORT;
  }
  if (state.check_tls) {
    Status peer = check_tls_peer(state.handle.get(), state.host);
    if (!peer) {
      state.abort_cause = peer.error();
      return CURL_PREREQFUNC_ABORT;
    }
  }
  return CURL_PREREQFUNC_OK;
}

CurlTransport::CurlTransport(std::unique_ptr<State> state) : state_(std::move(state)) {}

CurlTransport::~CurlTransport() = default;

Expected<std::unique_ptr<Transport>> CurlTransport::create() {
  auto variable = [](const char* name) {
    const char* value = std::getenv(name);
    return std::string_view(value == nullptr ? "" : value);
  };
  ProxyEnvironment proxies;
  proxies.http_proxy = first_set(variable("HTTP_PROXY"), variable("http_proxy"));
  proxies.https_proxy = first_set(variable("HTTPS_PROXY"), variable("https_proxy"));
  proxies.no_proxy = first_set(variable("NO_PROXY"), variable("no_proxy"));
  return create(std::move(proxies));
}

Expected<std::unique_ptr<Transport>> CurlTransport::create(ProxyEnvironment proxies) {
  if (Status init = global_init(); !init) return Error{init.error()};
  auto state = std::make_unique<State>();
  state->proxies = std::move(proxies);
  state->handle.reset(curl_easy_init());
  if (!state->handle) return Error{"libcurl: cannot make a transfer handle"};
  if (Status configured = state->configure(); !configured) {
    return Error{"libcurl: " + configured.error()};
  }
  return std::unique_ptr<Transport>(new CurlTransport(std::move(state)));
}

Expected<std::string> CurlTransport::send(const UploadBody& body,
                                          const std::string& session_token) {
  Request request{std::string(kUploadMethod),
                  upload_address(),
                  {{"Content-Type", body.content_type()}, {"Cookie", "SESSDATA=" + session_token}},
                  true};
  state_->body = body.content;
  struct ForgetBody {  // the handle must not keep a view of the body past this call
    State& state;
    ~ForgetBody() { state.body = {}; }
  } forget_body{*state_};

  for (int requests_made = 1;; ++requests_made) {
    if (!request.has_body) state_->body = {};
    Expected<Reply> reply = state_->perform(request);
    if (!reply) return Error{reply.error()};
    RedirectStep step =
        after_reply(request, static_cast<int>(reply->status), reply->location, requests_made);
    switch (step.kind) {
      case RedirectStep::Kind::kReply:
        return std::move(reply->body);
      case RedirectStep::Kind::kFollow:
        request = std::move(step.next);
        break;
      case RedirectStep::Kind::kFail:
        return Error{failure_text(request, step.error)};
    }
  }
}

}  // namespace bfs
