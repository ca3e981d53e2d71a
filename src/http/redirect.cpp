/*
 * Decides what follows a reply: hand it on, send another request, or fail. after_reply sorts by
 * status, resolves the Location against the previous address, applies the request limit and the
 * scheme check, then builds the next request out of the previous one. Because it copies from the
 * request just sent and not from the first, a credential dropped at one hop cannot come back at a
 * later one. is_passed_over repeats the status and empty-Location tests of after_reply, so the two
 * must change together.
 */
#include "http/redirect.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "http/address.h"

namespace bfs {
namespace {

bool is_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// 307 and 308 ask for the same request again; the others for a GET of the new address.
bool repeats_request(int status) { return status == 307 || status == 308; }

bool is_credential(std::string_view name) {
  static constexpr std::array<std::string_view, 4> kCredentials = {
      "Cookie", "Cookie2", "Authorization", "Www-Authenticate"};
  return std::ranges::any_of(kCredentials,
                             [name](std::string_view c) { return same_header_name(name, c); });
}

// Tests the shape only, without parsing: a colon anywhere, or nothing but digits and dots. An
// empty host also counts, since all_of holds for no characters.
bool is_ip_literal(std::string_view host) {
  return host.find(':') != std::string_view::npos ||
         std::ranges::all_of(host, [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

// "a.example.com" is a subdomain of "example.com"; a host is not a subdomain of itself.
bool is_subdomain(std::string_view host, std::string_view parent) {
  if (parent.empty() || is_ip_literal(host) || is_ip_literal(parent)) return false;
  // For "a.example.com" (13) under "example.com" (11), 13 > 12 holds and index 1 is the dot;
  // "badexample.com" has "d" at index 2 and fails. The size test comes first so that the index
  // cannot wrap below zero.
  return host.size() > parent.size() + 1 && host.ends_with(parent) &&
         host[host.size() - parent.size() - 1] == '.';
}

bool credentials_may_go(const Address& from, const Address& to) {
  if (from.scheme() == "https" && to.scheme() != "https") return false;  // never in the clear
  return (to.host() == from.host() && to.port() == from.port()) ||
         is_subdomain(to.host(), from.host());
}

// The text in double quotes, with quotes, backslashes and control bytes escaped, so a
// server's Location cannot play tricks on the console.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 32 || byte == 127) {
      // Backslash, "x", two hex digits and the final NUL; the byte is at most 127, so two digits
      // are enough.
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

RedirectStep fail(std::string error) {
  RedirectStep step;
  step.kind = RedirectStep::Kind::kFail;
  step.error = std::move(error);
  return step;
}

}  // namespace

std::optional<std::string> why_off_hosts(std::string_view next_address,
                                         const std::vector<std::string>& hosts) {
  Expected<Address> to = Address::parse(next_address);
  if (to && to->scheme() == "https" && std::ranges::find(hosts, to->host()) != hosts.end()) {
    return std::nullopt;
  }
  std::string allowed;
  for (const std::string& host : hosts) {
    allowed += (allowed.empty() ? "https://" : ", https://") + host;
  }
  // An address that did not parse has no display form, so its raw text is shown escaped.
  const std::string shown = to ? to->display_form() : quoted(next_address);
  return "redirected to " + shown + ", off the service's addresses (" + allowed + "); not followed";
}

// A 302 without Location gives true, as after_reply fails it; a 307 without one gives false, as
// that reply is handed on and its body is needed.
bool is_passed_over(int status, std::string_view location) {
  return is_redirect(status) && !(location.empty() && repeats_request(status));
}

RedirectStep after_reply(const Request& previous, int status, std::string_view location,
                         int requests_made) {
  if (!is_redirect(status)) return RedirectStep{};
  if (location.empty()) {
    if (repeats_request(status)) return RedirectStep{};  // nothing to repeat it at
    return fail(std::to_string(status) + " response missing Location header");
  }

  Expected<Address> from = Address::parse(previous.address);
  if (!from) return fail("invalid request address: " + from.error());
  Expected<Address> to = from->resolve(location);
  if (!to) return fail("failed to parse Location header " + quoted(location) + ": " + to.error());
  // A redirect in reply to request 9 still leads to the tenth; one in reply to request 10 fails
  // here. A Location that does not parse is reported before the limit is.
  if (requests_made >= kMaxRequests) {
    return fail("stopped after " + std::to_string(kMaxRequests) + " redirects");
  }
  if (to->scheme() != "https" && to->scheme() != "http") {
    return fail("unsupported protocol scheme " + quoted(to->scheme()));
  }

  RedirectStep step;
  step.kind = RedirectStep::Kind::kFollow;
  Request& next = step.next;
  next.address = to->text();
  next.method = repeats_request(status) ? previous.method : "GET";
  next.has_body = repeats_request(status) && previous.has_body;

  bool keep_credentials = credentials_may_go(*from, *to);
  for (const Header& header : previous.headers) {
    // Copying it would send two of them, or carry an earlier address along on a step from https to
    // http.
    if (same_header_name(header.name, "Referer")) continue;  // set anew below
    if (is_credential(header.name) && !keep_credentials) continue;
    next.headers.push_back(header);
  }
  if (!(from->scheme() == "https" && to->scheme() == "http")) {
    next.headers.push_back(Header{"Referer", from->referer_form()});
  }
  // Written in ascending byte order of their names, like the first request's.
  std::ranges::stable_sort(next.headers, {}, &Header::name);
  return step;
}

}  // namespace bfs
