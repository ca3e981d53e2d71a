/*
 * Reads the arguments of `serve` in two passes that share one index: options first, then token=
 * and csrf=. The first pass splits each option into name and value and hands them to take_value,
 * which checks the value and stores it. The first error ends the parsing, and no partly filled
 * options are returned. normalized_origin is also what the request gate applies to an Origin
 * header, so a change to it alters both sides of that comparison.
 */
#include "serve/serve_options.h"

#include <algorithm>
#include <charconv>
#include <string_view>

#include "text/ascii.h"

namespace bfs {
namespace {

constexpr std::string_view kTokenPrefix = "token=";
constexpr std::string_view kCsrfPrefix = "csrf=";

// Capitals are missing because the scheme is in lower case by the time it is tested.
bool is_scheme_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// A host and port as an origin holds them: no path, query, user or blank.
bool is_authority_char(char c) {
  // The colon and the square brackets pass, so "localhost:3000" and "[::1]:3000" do.
  return c > ' ' && c < 0x7f && c != '/' && c != '?' && c != '#' && c != '@' && c != '\\';
}

Expected<std::uint16_t> port_value(std::string_view text) {
  unsigned value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars reports a number too large for `value` as an error, and `end` shows up text left
  // over, as in "80a".
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value == 0 ||
      value > 65535) {
    return Error{"invalid value \"" + std::string(text) +
                 "\" for flag -port: a port is a number from 1 to 65535"};
  }
  return static_cast<std::uint16_t>(value);
}

// Takes one option's value into `options`.
Status take_value(std::string_view name, std::string_view value, ServeOptions& options) {
  if (name == "port") {
    Expected<std::uint16_t> port = port_value(value);
    if (!port) return Error{port.error()};
    options.port = *port;
  } else if (name == "host") {
    // An IPv6 address may be given in brackets, as in a URL: "[::1]" is stored as "::1". "[]" is
    // too short for this and stays as it is.
    if (value.size() > 2 && value.front() == '[' && value.back() == ']') {
      value = value.substr(1, value.size() - 2);
    }
    if (value.empty()) return Error{"invalid value \"\" for flag -host: an IP address is needed"};
    // The name is replaced here because the host must be an IP address when the server starts.
    options.host = value == "localhost" ? std::string(kDefaultServeHost) : std::string(value);
  } else if (name == "allow-origin") {
    std::optional<std::string> origin = normalized_origin(value);
    if (!origin) {
      return Error{"invalid value \"" + std::string(value) +
                   "\" for flag -allow-origin: an origin is scheme://host[:port], such as "
                   "app://obsidian.md"};
    }
    if (std::ranges::find(options.allowed_origins, *origin) == options.allowed_origins.end()) {
      options.allowed_origins.push_back(std::move(*origin));
    }
  } else {  // secret-file
    if (value.empty()) return Error{"invalid value \"\" for flag -secret-file: a path is needed"};
    options.secret_file = std::string(value);
  }
  return ok();
}

// Must name the same options as take_value, whose last branch tests no name: one added only here
// would be stored as the secret's file.
bool takes_value(std::string_view name) {
  return name == "port" || name == "host" || name == "allow-origin" || name == "secret-file";
}

}  // namespace

std::optional<std::string> normalized_origin(std::string_view origin) {
  // One slash at the end is forgiven; a second one stays in the authority and is refused there.
  if (origin.ends_with('/')) origin.remove_suffix(1);
  const std::size_t separator = origin.find("://");
  if (separator == std::string_view::npos || separator == 0) return std::nullopt;
  std::string lower = lower_ascii(origin);
  // Both views point into `lower`, so it must not change while they are in use. The separator is
  // not at 0, so scheme[0] exists.
  std::string_view scheme = std::string_view(lower).substr(0, separator);
  std::string_view authority = std::string_view(lower).substr(separator + 3);
  if (!(scheme[0] >= 'a' && scheme[0] <= 'z') || !std::ranges::all_of(scheme, is_scheme_char) ||
      authority.empty() || !std::ranges::all_of(authority, is_authority_char)) {
    return std::nullopt;
  }
  return lower;
}

Expected<ServeOptions> parse_serve_options(const std::vector<std::string>& args) {
  ServeOptions options;
  std::size_t i = 0;
  for (; i < args.size(); ++i) {
    std::string_view arg = args[i];
    // A lone "-" ends the options too, and is then refused below as an unexpected argument.
    if (arg.size() < 2 || arg[0] != '-') break;
    const std::size_t dashes = arg[1] == '-' ? 2 : 1;
    // "--" itself is stepped over, so the second pass starts at the argument after it.
    if (arg.size() == 2 && dashes == 2) {
      ++i;
      break;
    }
    std::string_view name = arg.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return Error{"bad flag syntax: " + std::string(arg)};
    }
    // "--port=8080" gives the name "port" and the value "8080". "--host=" gives an empty value,
    // which is not the same as none: it does not take the next argument.
    const std::size_t equals = name.find('=', 1);
    std::optional<std::string_view> value;
    if (equals != std::string_view::npos) {
      value = name.substr(equals + 1);
      name = name.substr(0, equals);
    }
    // Help returns at once: the arguments after it are not checked, but an error before it has
    // already been returned.
    if (name == "h" || name == "help") {
      options.show_help = true;
      return options;
    }
    if (!takes_value(name)) {
      return Error{"flag provided but not defined: -" + std::string(name)};
    }
    if (!value) {
      if (i + 1 == args.size()) return Error{"flag needs an argument: -" + std::string(name)};
      // The next argument is taken whatever it looks like, even with a dash in front, and the
      // index moves past it.
      value = args[++i];
    }
    if (Status taken = take_value(name, *value, options); !taken) return Error{taken.error()};
  }
  for (; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A second token=, or a csrf= before its token=, fails these two conditions and falls to the
    // refusal below.
    if (arg.starts_with(kTokenPrefix) && !options.token) {
      options.token = arg.substr(kTokenPrefix.size());
    } else if (arg.starts_with(kCsrfPrefix) && options.token && !options.csrf) {
      options.csrf = arg.substr(kCsrfPrefix.size());
    } else if (arg.starts_with(kTokenPrefix) || arg.starts_with(kCsrfPrefix)) {
      // Never quoted: it may hold a session.
      return Error{"serve: token=... and csrf=... are given once each, in that order"};
    } else {
      return Error{"serve: unexpected argument \"" + arg +
                   "\" (only token=... csrf=... may follow the options)"};
    }
  }
  // Only this half needs a test after the loop, since a csrf= without a token= was refused inside
  // it.
  if (options.token && !options.csrf) return Error{"serve: token=... needs csrf=... after it"};
  return options;
}

}  // namespace bfs
