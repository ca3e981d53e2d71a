#include "login/set_cookie.h"

#include <algorithm>
#include <optional>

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

}  // namespace

Expected<std::string> cookie_value(const std::vector<std::string>& set_cookies,
                                   std::string_view name) {
  const std::string shown = "the cookie " + std::string(name);
  std::optional<std::string_view> found;
  for (std::string_view line : set_cookies) {
    std::string_view pair = line.substr(0, line.find(';'));
    std::size_t equals = pair.find('=');
    if (equals == std::string_view::npos || trim_blanks(pair.substr(0, equals)) != name) continue;
    // A quoted value may hold a ";" that cut it short here: the quotes then do not pair up,
    // and the value is refused.
    std::string_view value = trim_blanks(pair.substr(equals + 1));
    if (line.size() > pair.size() && value.starts_with('"') &&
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
