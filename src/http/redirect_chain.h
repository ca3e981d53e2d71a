// One exchange as the program follows it: the first request, then each redirect that the rules
// of http/redirect.h allow, until a reply is handed on or the exchange fails. The upload and the
// sign-in's GETs both go this way; how a request is sent is the caller's. No I/O of its own.
#pragma once

#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "expected.h"
#include "http/redirect.h"
#include "http/request.h"

namespace bfs {

// What a caller adds to the redirect rules.
struct RedirectPolicy {
  // The method of the exchange's first request, which names its failures: an upload's are
  // `Post ...` also after a redirect has turned it into a GET.
  std::string_view exchange_method = "POST";
  // When set, no redirect leaves these hosts (`why_off_hosts`); when not, any redirect the
  // rules allow is followed.
  std::optional<std::vector<std::string>> hosts;
};

// What the chain reads of a reply: its status and its Location ("" when it has none).
template <typename Reply>
concept RedirectableReply = requires(const Reply& reply) {
  { reply.status } -> std::convertible_to<long>;
  { reply.location } -> std::convertible_to<std::string_view>;
};

// The reply handed on, and the request that got it.
template <typename Reply>
struct FollowedReply {
  Reply reply;
  Request request;
};

// Sends `first` with `send` (a callable taking `const Request&` and giving `Expected<Reply>`),
// then each redirect that is followed, and gives the reply to hand on. A failure of `send` is
// the exchange's failure as it is; a redirect that is not followed fails with
// `<Method> "<address of the request it answered>": <cause>`. A redirect off the policy's hosts
// is checked before anything goes there.
template <RedirectableReply Reply, typename Send>
Expected<FollowedReply<Reply>> follow_redirects(Request first, const RedirectPolicy& policy,
                                                Send&& send) {
  Request request = std::move(first);
  for (int requests_made = 1;; ++requests_made) {
    Expected<Reply> reply = send(std::as_const(request));
    if (!reply) return Error{reply.error()};
    RedirectStep step =
        after_reply(request, static_cast<int>(reply->status), reply->location, requests_made);
    switch (step.kind) {
      case RedirectStep::Kind::kReply:
        return FollowedReply<Reply>{std::move(*reply), std::move(request)};
      case RedirectStep::Kind::kFollow:
        if (policy.hosts) {
          if (std::optional<std::string> off = why_off_hosts(step.next.address, *policy.hosts)) {
            return Error{failure_text(request, *off, policy.exchange_method)};
          }
        }
        request = std::move(step.next);
        break;
      case RedirectStep::Kind::kFail:
        return Error{failure_text(request, step.error, policy.exchange_method)};
    }
  }
}

}  // namespace bfs
