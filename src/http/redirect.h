// How one request of an exchange (an upload, or a GET of the sign-in) leads to the next when
// the server redirects it.
// The rules are the program's own (libcurl's redirect following stays off): the session
// cookie must never follow a redirect to a host it was not meant for.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/request.h"

namespace bfs {

// At most this many requests are made for one upload.
inline constexpr int kMaxRequests = 10;

struct RedirectStep {
  enum class Kind {
    kReply,   // the reply is the one to hand on
    kFollow,  // send `next`
    kFail,    // the upload fails with `error`
  };
  Kind kind = Kind::kReply;
  Request next;
  std::string error;  // the cause alone, without method and address
};

// The step after a reply with `status` to `previous`, which was request number
// `requests_made` (from 1) of the exchange. `location` is the reply's Location header,
// empty when it has none.
//
// 301, 302 and 303 lead to a GET without body, 307 and 308 repeat the method and the body;
// every other status is the reply. The Location is resolved against the previous address.
// Headers are copied, except that the credentials ("Cookie", "Cookie2", "Authorization",
// "Www-Authenticate") are dropped unless the new host and port equal the previous ones or
// the new host is a subdomain of the previous one, and never go from https to plain http;
// once dropped they stay dropped. "Referer" carries the previous address, but not from https
// to http.
RedirectStep after_reply(const Request& previous, int status, std::string_view location,
                         int requests_made);

// Why a redirect to `next_address` leaves the hosts that a caller keeps its requests on, or
// nothing when it stays: it must be an https address of one of `hosts` (lower case). The
// sign-in takes its session from the replies, so none may come over plain HTTP or from
// another host.
std::optional<std::string> why_off_hosts(std::string_view next_address,
                                         const std::vector<std::string>& hosts);

// Whether a reply with `status` and `location` ("" when missing) is never the reply handed
// on, so that its own body can be thrown away unread: a redirect that is followed, or one
// that fails for its missing Location.
bool is_passed_over(int status, std::string_view location);

}  // namespace bfs
