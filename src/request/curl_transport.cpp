/*
 * Sends an upload as an HTTPS POST through the one libcurl session that the transport owns.
 * Creation runs from the proxy settings to the session to the transport, and a session that cannot
 * be made ends it with that session's error. A send builds the first request and hands it to the
 * redirect follower, which calls back into the session and yields the last reply.
 */
#include "request/curl_transport.h"

#include <string>
#include <utility>

#include "http/redirect_chain.h"
#include "platform/environment.h"
#include "request/curl_session.h"

namespace bfs {
namespace {

std::string upload_address() { return std::string("https://") + kApiHost + kUploadPath; }

}  // namespace

CurlTransport::CurlTransport(std::unique_ptr<CurlSession> session) : session_(std::move(session)) {}

// Defined here because the header only declares CurlSession, and unique_ptr needs the complete
// type to delete it.
CurlTransport::~CurlTransport() = default;

ProxyEnvironment proxies_from_environment() {
  ProxyEnvironment proxies;
  proxies.http_proxy =
      first_set(environment_variable("HTTP_PROXY"), environment_variable("http_proxy"));
  proxies.https_proxy =
      first_set(environment_variable("HTTPS_PROXY"), environment_variable("https_proxy"));
  proxies.no_proxy = first_set(environment_variable("NO_PROXY"), environment_variable("no_proxy"));
  return proxies;
}

Expected<std::unique_ptr<Transport>> CurlTransport::create(Progress* progress) {
  return create(proxies_from_environment(), progress);
}

Expected<std::unique_ptr<Transport>> CurlTransport::create(ProxyEnvironment proxies,
                                                           Progress* progress) {
  Expected<std::unique_ptr<CurlSession>> session =
      CurlSession::create(std::move(proxies), progress);
  if (!session) return Error{session.error()};
  // The constructor is private, so make_unique could not call it.
  return std::unique_ptr<Transport>(new CurlTransport(std::move(*session)));
}

Expected<std::string> CurlTransport::send(RequestBody body, const std::string& session_token) {
  Request request{
      "POST",
      upload_address(),
      {{"Content-Type", std::string(body.content_type)}, {"Cookie", "SESSDATA=" + session_token}},
      true};
  // The callback offers the same view of the body each time it is called; nothing is copied here.
  Expected<FollowedReply<CurlReply>> done = follow_redirects<CurlReply>(
      std::move(request), RedirectPolicy{},
      [&](const Request& next) { return session_->perform(next, body.content); });
  if (!done) return Error{done.error()};
  return std::move(done->reply.body);
}

}  // namespace bfs
