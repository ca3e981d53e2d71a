// The upload request over libcurl. One easy handle serves every upload of the run, so its
// connection cache is the run's connection pool: the next image goes over the connection
// (HTTP/2 included) that the last one opened.
#pragma once

#include <memory>
#include <string>

#include "expected.h"
#include "http/proxy.h"
#include "progress/progress.h"
#include "request/transport.h"

namespace bfs {

class CurlSession;

// The proxy variables as the environment has them now (the upper-case name first).
ProxyEnvironment proxies_from_environment();

// The host of the service's web API, and where on it images are uploaded.
inline constexpr char kApiHost[] = "api.bilibili.com";
inline constexpr char kUploadPath[] = "/x/dynamic/feed/draw/upload_bfs";

class CurlTransport final : public Transport {
 public:
  // Reads the proxy variables from the environment: the run makes one transport, so they are
  // read once per run. `progress`, when not null, is told how much of each body has gone out;
  // it must outlive the transport.
  static Expected<std::unique_ptr<Transport>> create(Progress* progress = nullptr);
  static Expected<std::unique_ptr<Transport>> create(ProxyEnvironment proxies,
                                                     Progress* progress = nullptr);

  ~CurlTransport() override;

  // POSTs the body with the session cookie, follows redirects by the program's own rules and
  // returns the last reply's whole body, whatever its status. A failure before the reply head
  // gives `Post "<address>": <cause>`, a reply body that breaks off gives the cause alone.
  Expected<std::string> send(RequestBody body, const std::string& session_token) override;

 private:
  explicit CurlTransport(std::unique_ptr<CurlSession> session);

  std::unique_ptr<CurlSession> session_;
};

}  // namespace bfs
