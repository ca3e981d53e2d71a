// GET over the same client as the uploads: the same TLS settings, roots, proxy choice, set-up
// limits and redirect rules (the cookie never follows a redirect to another host, nor from
// https to http), and in addition a time limit for each whole request and a set of hosts that
// no redirect leaves.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "expected.h"
#include "http/proxy.h"
#include "request/fetcher.h"

namespace bfs {

class CurlSession;

class CurlFetcher final : public Fetcher {
 public:
  // `time_limit` bounds each call of `get`, its redirects included. A redirect to anything
  // but an https address of one of `hosts` ends the call, unfollowed (http/redirect.h).
  static Expected<std::unique_ptr<Fetcher>> create(ProxyEnvironment proxies,
                                                   std::chrono::milliseconds time_limit,
                                                   std::vector<std::string> hosts);

  ~CurlFetcher() override;

  Expected<FetchedReply> get(const std::string& address, const std::string& cookie) override;

 private:
  CurlFetcher(std::unique_ptr<CurlSession> session, std::chrono::milliseconds time_limit,
              std::vector<std::string> hosts);

  std::unique_ptr<CurlSession> session_;
  std::chrono::milliseconds time_limit_;
  std::vector<std::string> hosts_;
};

}  // namespace bfs
