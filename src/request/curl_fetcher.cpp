/*
 * Carries out a GET as one or more transfers of a single session, all under one deadline. The
 * create function makes the session first and passes its error on, so a fetcher that exists has a
 * session to send through. Each get then builds the request, hands it to follow_redirects with a
 * lambda that performs one transfer, and moves the final reply out together with the address it
 * ended at.
 */
#include "request/curl_fetcher.h"

#include <algorithm>
#include <utility>

#include "http/redirect_chain.h"
#include "request/curl_session.h"

namespace bfs {

using std::chrono_literals::operator""ms;

CurlFetcher::CurlFetcher(std::unique_ptr<CurlSession> session, std::chrono::milliseconds time_limit,
                         std::vector<std::string> hosts)
    : session_(std::move(session)), time_limit_(time_limit), hosts_(std::move(hosts)) {}

// Defined here, where CurlSession is a complete type: the header only declares it, and unique_ptr
// cannot delete an incomplete type.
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
  // Taken once, before the first transfer: with a limit of 10000 ms, a first reply after 4000 ms
  // leaves a redirect 6000 ms. A limit of zero gives each transfer 1 ms, not unlimited time.
  const Clock::time_point deadline = Clock::now() + time_limit_;
  auto send = [&](const Request& next) {
    // A redirect's request gets what is left of the limit; at least a millisecond, as zero
    // would mean no limit at all.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return session_->perform(next, {}, PerformOptions{kMethod, std::max(left, 1ms)});
  };
  Expected<FollowedReply<CurlReply>> done =
      follow_redirects<CurlReply>(std::move(request), RedirectPolicy{kMethod, hosts_}, send);
  if (!done) return Error{done.error()};
  CurlReply& reply = done->reply;
  return FetchedReply{static_cast<int>(reply.status), std::move(reply.set_cookies),
                      std::move(reply.body), std::move(done->request.address)};
}

}  // namespace bfs
