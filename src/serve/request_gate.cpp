/*
 * Decides from a request's head whether it goes on, and on which route. check_request makes its
 * checks in a fixed order and returns at the first that settles the matter, so a later check can
 * rely on the earlier ones. Host and Origin refusals come from refuse() and name no allowed
 * origin; the verdicts after them carry it. Nothing is stored between requests: the outcome rests
 * on the head and the policy alone.
 */
#include "serve/request_gate.h"

#include <algorithm>

#include "serve/serve_options.h"
#include "text/ascii.h"
#include "text/printable.h"

namespace bfs {
namespace {

// The longest header value that a message quotes.
constexpr std::size_t kQuotedLimit = 200;

// Appended, not concatenated: mingw's g++ 12 at -O3 takes the concatenation for an overlapping
// copy (-Wrestrict).
std::string quoted(std::string_view value) {
  std::string text = "\"";
  text += shortened_printable_text(value, kQuotedLimit);
  text += '"';
  return text;
}

GateVerdict refuse(int status, std::string message) {
  GateVerdict verdict;
  verdict.status = status;
  verdict.message = std::move(message);
  return verdict;
}

// "Bearer <secret>", the scheme in any case, one or more blanks after it.
std::optional<std::string_view> bearer_token(std::string_view authorization) {
  constexpr std::string_view kScheme = "bearer";
  // The size must exceed the scheme's, or there would be no character after it to look at.
  if (authorization.size() <= kScheme.size() ||
      !equal_ignoring_ascii_case(authorization.substr(0, kScheme.size()), kScheme) ||
      authorization[kScheme.size()] != ' ') {
    return std::nullopt;
  }
  // The rest still begins with the blank, which the trimming takes off. "Bearer " alone gives an
  // empty token, not an absent one.
  return trim_white_space(authorization.substr(kScheme.size()));
}

// Equal or not, in time that depends on the secret's length only.
bool same_secret(std::string_view presented, std::string_view secret) {
  // A difference in length counts from the start: with the secret "abc", "abcd" matches in all
  // three bytes compared and is still refused.
  unsigned difference = presented.size() == secret.size() ? 0 : 1;
  for (std::size_t i = 0; i < secret.size(); ++i) {
    // Past the end of a short value a zero stands in, so the loop runs its full length without
    // reading outside the view.
    const unsigned char given = i < presented.size() ? static_cast<unsigned char>(presented[i]) : 0;
    difference |= given ^ static_cast<unsigned char>(secret[i]);
  }
  return difference == 0;
}

}  // namespace

bool host_is_ours(std::string_view host, std::string_view listen_host, std::uint16_t port) {
  const std::string lower = lower_ascii(host);
  std::string listen = lower_ascii(listen_host);
  if (listen.find(':') != std::string::npos) listen = '[' + listen + ']';  // an IPv6 address
  std::string suffix = ":";
  suffix += std::to_string(port);
  // Whole strings are compared, so "localhost.example:8080" does not pass for "localhost:8080". On
  // port 8080 a bare "localhost" is refused; on port 80 it is accepted.
  for (const std::string& name :
       {std::string("127.0.0.1"), std::string("localhost"), std::string("[::1]"), listen}) {
    if (lower == name + suffix || (port == 80 && lower == name)) return true;
  }
  return false;
}

bool secret_presented(const RequestHead& head, std::string_view secret) {
  std::optional<std::string_view> bearer;
  if (head.authorization) bearer = bearer_token(*head.authorization);
  bool found = false;
  // Every one is compared, so the time does not tell which was tried.
  for (const std::optional<std::string_view>& presented :
       {bearer, head.picgo_secret, head.key_parameter, head.secret_parameter}) {
    if (presented && same_secret(*presented, secret)) found = true;
  }
  return found;
}

GateVerdict check_request(const RequestHead& head, const GatePolicy& policy) {
  if (!head.host) return refuse(403, "the request has no Host header");
  if (!host_is_ours(*head.host, policy.listen_host, policy.port)) {
    return refuse(403, "the Host header " + quoted(*head.host) +
                           " is not this server's address (a web page behind a DNS name?)");
  }
  std::optional<std::string> allow_origin;
  // A request without an Origin header skips this check and goes on with no allowed origin.
  if (head.origin) {
    std::optional<std::string> origin = normalized_origin(*head.origin);
    // The policy's origins are normalized, so the header must be too before the search. "null" has
    // no "://", normalizes to nothing and is refused, without the hint about --allow-origin.
    if (!origin ||
        std::ranges::find(policy.allowed_origins, *origin) == policy.allowed_origins.end()) {
      std::string message = "requests from the origin " + quoted(*head.origin) + " are not allowed";
      if (origin)
        message += " (bfs-upload serve --allow-origin " + printable_text(*origin) + " allows them)";
      return refuse(403, std::move(message));
    }
    // Kept as it was sent, not normalized: a browser compares Access-Control-Allow-Origin with its
    // own origin byte for byte.
    allow_origin = std::string(*head.origin);
  }
  GateVerdict verdict;
  verdict.allow_origin = allow_origin;
  // Comes before the path, method and secret checks, because a browser's preflight is an OPTIONS
  // request that carries no credentials. OPTIONS without an Origin goes on to get 404 or 405.
  if (head.method == "OPTIONS" && allow_origin) {
    verdict.route = Route::kPreflight;
    return verdict;
  }
  // Held apart from the verdict until all checks have passed, since a verdict with a route in it
  // counts as accepted.
  std::optional<Route> route;
  if (head.path == "/upload") route = Route::kUpload;
  if (head.path == "/heartbeat") route = Route::kHeartbeat;
  if (!route) {
    verdict.status = 404;
    verdict.message = "no such path: " + shortened_printable_text(head.path, kQuotedLimit) +
                      " (the server answers POST /upload and POST /heartbeat)";
    return verdict;
  }
  // The path has been checked by now: GET /upload gets 405, while GET on an unknown path gets 404.
  if (head.method != "POST") {
    verdict.status = 405;
    verdict.message = "the method " + shortened_printable_text(head.method, kQuotedLimit) +
                      " is not allowed here: use POST";
    return verdict;
  }
  if (*route == Route::kUpload && policy.secret && !secret_presented(head, *policy.secret)) {
    verdict.status = 401;
    verdict.message =
        "the server's secret is missing or wrong (send it as \"Authorization: Bearer <secret>\", "
        "as X-PicGo-Secret, or as ?key=)";
    return verdict;
  }
  verdict.route = route;
  return verdict;
}

}  // namespace bfs
