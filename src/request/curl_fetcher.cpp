#include "request/curl_fetcher.h"

#include <algorithm>
#include <utility>

#include "http/redirect.h"
#include "request/curl_session.h"

namespace bfs {

CurlFetcher::CurlFetcher(std::unique_ptr<CurlSession> session, std::chrono::milliseconds time_limit,
                         std::vector<std::string> hosts)
    : session_(std::move(session)), time_limit_(time_limit), hosts_(std::move(hosts)) {}

CurlFetcher::~CurlFetcher() = default;

Expected<std::unique_ptr<Fetcher>> CurlFetcher::create(ProxyEnvironment proxies,
                                                       std::chrono::milliseconds time_limit,
                                                       std::vector<std::string> hosts) {
  Expected<std::unique_ptr<CurlSession>> session = CurlSession::create(std::move(proxies));
  if (!session) return Error{session.error()};
  return std::unique_ptr<Fetcher>(
      new CurlFetcher(std::move(*session), time_limit, std::move(hosts)));
}

Expected<FetchedReply> CurlFetcher::get(const std::string& address, const std::string& cookie) {
  using Clock = std::chrono::steady_clock;
  constexpr std::string_view kMethod = "GET";
  Request request{std::string(kMethod), address, {}, false};
  if (!cookie.empty()) request.headers.push_back({"Cookie", cookie});
  const Clock::time_point deadline = Clock::now() + time_limit_;
  for (int requests_made = 1;; ++requests_made) {
    // A redirect's request gets what is left of the limit; at least a millisecond, as zero
    // would mean no limit at all.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    PerformOptions options{kMethod, std::max(left, std::chrono::milliseconds(1))};
    Expected<CurlReply> reply = session_->perform(request, {}, options);
    if (!reply) return Error{reply.error()};
    RedirectStep step =
        after_reply(request, static_cast<int>(reply->status), reply->location, requests_made);
    switch (step.kind) {
      case RedirectStep::Kind::kReply:
        return FetchedReply{static_cast<int>(reply->status), std::move(reply->set_cookies),
                            std::move(reply->body), request.address};
      case RedirectStep::Kind::kFollow:
        // Checked before anything goes there.
        if (std::optional<std::string> off = why_off_hosts(step.next.address, hosts_)) {
          return Error{failure_text(request, *off, kMethod)};
        }
        request = std::move(step.next);
        break;
      case RedirectStep::Kind::kFail:
        return Error{failure_text(request, step.error, kMethod)};
    }
  }
}

}  // namespace bfs
