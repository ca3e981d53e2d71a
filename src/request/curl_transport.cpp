#include "request/curl_transport.h"

#include <string>
#include <utility>

#include "http/redirect.h"
#include "platform/environment.h"
#include "request/curl_session.h"

namespace bfs {
namespace {

std::string upload_address() { return std::string("https://") + kApiHost + kUploadPath; }

}  // namespace

CurlTransport::CurlTransport(std::unique_ptr<CurlSession> session) : session_(std::move(session)) {}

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
  return std::unique_ptr<Transport>(new CurlTransport(std::move(*session)));
}

Expected<std::string> CurlTransport::send(RequestBody body, const std::string& session_token) {
  Request request{
      "POST",
      upload_address(),
      {{"Content-Type", std::string(body.content_type)}, {"Cookie", "SESSDATA=" + session_token}},
      true};
  for (int requests_made = 1;; ++requests_made) {
    Expected<CurlReply> reply = session_->perform(request, body.content);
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
