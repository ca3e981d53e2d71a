#include "login/set_cookie.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>

#include "login/cookie_date.h"
#include "text/ascii.h"

namespace bfs {
namespace {

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// RFC 6265: %x21 / %x23-2B / %x2D-3A / %x3C-5B / %x5D-7E.
bool cookie_octet(char c) {
  return c >= '!' && c <= '~' && c != '"' && c != ',' && c != ';' && c != '\\';
}

bool valid_cookie_value(std::string_view value) {
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    value = value.substr(1, value.size() - 2);
  }
  return !value.empty() && std::all_of(value.begin(), value.end(), cookie_octet);
}

bool is_ip_literal(std::string_view host) {
  return host.find(':') != std::string_view::npos ||
         std::all_of(host.begin(), host.end(),
                     [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

// RFC 6265, 5.1.3, with a single label ("com") standing in for the public suffixes that
// browsers refuse.
bool domain_matches(std::string_view host, std::string_view domain) {
  if (host == domain) return true;
  if (domain.find('.') == std::string_view::npos || is_ip_literal(host)) return false;
  return host.size() > domain.size() + 1 && host.ends_with(domain) &&
         host[host.size() - domain.size() - 1] == '.';
}

// One Set-Cookie header: its name and value, and what its attributes say.
struct SetCookie {
  std::string_view name;
  std::string_view value;
  bool value_cut_at_semicolon = false;  // a ";" followed the value
  std::optional<std::string> domain;    // lower case, without a leading "."
  std::optional<std::int64_t> max_age;  // seconds
  std::optional<std::int64_t> expires;  // seconds since 1970
};

// RFC 6265, 5.2.2: an optional "-" and digits; anything else leaves the attribute out. A
// number too large for 64 bits is as good as for ever.
std::optional<std::int64_t> max_age_of(std::string_view text) {
  const bool negative = text.starts_with('-');
  std::string_view digits = negative ? text.substr(1) : text;
  if (digits.empty() ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::int64_t value = 0;
  if (std::from_chars(digits.data(), digits.data() + digits.size(), value).ec != std::errc()) {
    value = std::numeric_limits<std::int64_t>::max();
  }
  return negative ? -value : value;
}

std::optional<SetCookie> parse(std::string_view line) {
  std::size_t semicolon = line.find(';');
  std::string_view pair = line.substr(0, semicolon);
  std::size_t equals = pair.find('=');
  if (equals == std::string_view::npos) return std::nullopt;  // not a cookie at all
  SetCookie cookie;
  cookie.name = trim_blanks(pair.substr(0, equals));
  cookie.value = trim_blanks(pair.substr(equals + 1));
  cookie.value_cut_at_semicolon = semicolon != std::string_view::npos;
  std::string_view attributes =
      semicolon == std::string_view::npos ? std::string_view() : line.substr(semicolon + 1);
  while (!attributes.empty()) {
    std::size_t end = attributes.find(';');
    std::string_view attribute = attributes.substr(0, end);
    attributes.remove_prefix(end == std::string_view::npos ? attributes.size() : end + 1);
    std::size_t split = attribute.find('=');
    std::string name = lower_ascii(trim_blanks(attribute.substr(0, split)));
    std::string_view value = split == std::string_view::npos
                                 ? std::string_view()
                                 : trim_blanks(attribute.substr(split + 1));
    // The last of each attribute counts; one that cannot be read is left out.
    if (name == "domain" && !value.empty()) {
      if (value.starts_with('.')) value.remove_prefix(1);
      cookie.domain = lower_ascii(value);
    } else if (name == "max-age") {
      if (std::optional<std::int64_t> seconds = max_age_of(value)) cookie.max_age = seconds;
    } else if (name == "expires") {
      if (std::optional<std::int64_t> date = cookie_date_seconds(value)) cookie.expires = date;
    }
  }
  return cookie;
}

bool deletes(const SetCookie& cookie, std::int64_t now) {
  if (cookie.max_age) return *cookie.max_age <= 0;
  return cookie.expires && *cookie.expires <= now;
}

}  // namespace

Expected<std::string> cookie_value(const std::vector<std::string>& set_cookies,
                                   std::string_view name, const CookieOrigin& origin) {
  const std::string shown = "the cookie " + std::string(name);
  if (!origin.https) return Error{"the reply did not come over HTTPS: its cookies are not taken"};
  std::optional<std::string_view> found;
  for (std::string_view line : set_cookies) {
    std::optional<SetCookie> cookie = parse(line);
    if (!cookie || cookie->name != name) continue;
    if (cookie->domain && !domain_matches(origin.host, *cookie->domain)) continue;
    if (deletes(*cookie, origin.now)) {
      found.reset();
      continue;
    }
    // A quoted value may hold a ";" that cut it short here: the quotes then do not pair up,
    // and the value is refused.
    std::string_view value = cookie->value;
    if (cookie->value_cut_at_semicolon && value.starts_with('"') &&
        (value.size() < 2 || !value.ends_with('"'))) {
      return Error{shown + " holds a \";\""};
    }
    if (!valid_cookie_value(value)) {
      return Error{shown + " is empty or holds a character that a cookie value may not hold"};
    }
    if (found && *found != value) return Error{shown + " is set twice, to different values"};
    found = value;
  }
  if (!found) return Error{"the reply sets no cookie " + std::string(name)};
  return std::string(*found);
}

}  // namespace bfs
