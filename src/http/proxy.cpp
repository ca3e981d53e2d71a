#include "http/proxy.h"

#ifdef _WIN32
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>

#include "text/ascii.h"

namespace bfs {
namespace {

// ---- IP addresses and ranges

struct IpAddress {
  bool v4 = false;  // IPv4 uses the first 4 bytes; an IPv4-mapped IPv6 address counts as IPv4
  std::array<unsigned char, 16> bytes{};

  bool operator==(const IpAddress&) const = default;
};

std::optional<IpAddress> parse_ip(std::string_view text) {
  std::string terminated(text);
  IpAddress ip;
  if (inet_pton(AF_INET, terminated.c_str(), ip.bytes.data()) == 1) {
    ip.v4 = true;
    return ip;
  }
  if (inet_pton(AF_INET6, terminated.c_str(), ip.bytes.data()) != 1) return std::nullopt;
  static constexpr std::array<unsigned char, 12> kMappedPrefix = {0, 0, 0, 0, 0,    0,
                                                                  0, 0, 0, 0, 0xff, 0xff};
  if (std::equal(kMappedPrefix.begin(), kMappedPrefix.end(), ip.bytes.begin())) {
    IpAddress v4;
    v4.v4 = true;
    std::copy_n(ip.bytes.begin() + 12, 4, v4.bytes.begin());
    return v4;
  }
  return ip;
}

bool is_loopback(const IpAddress& ip) {
  if (ip.v4) return ip.bytes[0] == 127;
  return std::all_of(ip.bytes.begin(), ip.bytes.end() - 1,
                     [](unsigned char b) { return b == 0; }) &&
         ip.bytes[15] == 1;
}

struct IpRange {
  IpAddress base;
  int prefix_bits = 0;

  bool contains(const IpAddress& ip) const {
    if (ip.v4 != base.v4) return false;
    for (int bit = 0; bit < prefix_bits; ++bit) {
      unsigned mask = 0x80u >> (bit % 8);
      if ((ip.bytes[bit / 8] & mask) != (base.bytes[bit / 8] & mask)) return false;
    }
    return true;
  }
};

std::optional<int> parse_number(std::string_view text) {
  int value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

// "10.0.0.0/8", "fd00::/8".
std::optional<IpRange> parse_range(std::string_view text) {
  std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::optional<IpAddress> base = parse_ip(text.substr(0, slash));
  std::optional<int> bits = parse_number(text.substr(slash + 1));
  if (!base || !bits || *bits < 0 || *bits > (base->v4 ? 32 : 128)) return std::nullopt;
  return IpRange{*base, *bits};
}

// ---- exceptions

struct HostPort {
  std::string_view host, port;
};

// "host:port" or "[v6]:port"; nothing for a text without a port part.
std::optional<HostPort> split_host_port(std::string_view text) {
  if (text.starts_with('[')) {
    std::size_t close = text.find(']');
    if (close == std::string_view::npos || text.substr(close + 1, 1) != ":") return std::nullopt;
    return HostPort{text.substr(1, close - 1), text.substr(close + 2)};
  }
  std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || text.find(':') != colon) return std::nullopt;
  return HostPort{text.substr(0, colon), text.substr(colon + 1)};
}

// Whether one exception entry (trimmed, lower case, not empty, not "*") covers the address.
// `host_ip` is set when the host is an IP address.
bool entry_matches(std::string_view entry, std::string_view host,
                   const std::optional<IpAddress>& host_ip, std::string_view port) {
  if (std::optional<IpRange> range = parse_range(entry)) {
    return host_ip && range->contains(*host_ip);
  }
  std::string_view entry_host = entry;
  std::string_view entry_port;
  if (std::optional<HostPort> split = split_host_port(entry)) {
    entry_host = split->host;
    entry_port = split->port;
  }
  if (entry_host.empty()) return false;  // malformed, such as ":443"
  bool port_matches = entry_port.empty() || entry_port == port;
  if (std::optional<IpAddress> entry_ip = parse_ip(entry_host)) {
    return host_ip && *host_ip == *entry_ip && port_matches;
  }
  if (host_ip) return false;  // domain entries never match an IP address

  // "example.com" covers itself and its subdomains, ".example.com" and "*.example.com" only
  // the subdomains.
  if (entry_host.starts_with("*.")) entry_host.remove_prefix(1);
  bool covers_itself = !entry_host.starts_with('.');
  std::string suffix =
      covers_itself ? std::string(".").append(entry_host) : std::string(entry_host);
  bool host_matches = host.ends_with(suffix) || (covers_itself && host == entry_host);
  return host_matches && port_matches;
}

bool goes_direct(std::string_view no_proxy, std::string_view host, int port) {
  std::optional<IpAddress> host_ip = parse_ip(host);
  if (host == "localhost" || (host_ip && is_loopback(*host_ip))) return true;
  std::string port_text = std::to_string(port);
  while (true) {
    std::size_t comma = no_proxy.find(',');
    std::string entry = lower_ascii(trim_white_space(no_proxy.substr(0, comma)));
    if (entry == "*") return true;
    if (!entry.empty() && entry_matches(entry, host, host_ip, port_text)) return true;
    if (comma == std::string_view::npos) return false;
    no_proxy.remove_prefix(comma + 1);
  }
}

// ---- proxy values

// A proxy value taken apart: "scheme://[user[:password]@]host[:port][/...]".
struct ProxyAddress {
  std::string scheme;          // "http", "https", "socks5" or "socks5h", lower case
  std::string user, password;  // as written, percent-encoded; "" when not given
  std::string host;            // lower case; an IPv6 address without its brackets
  std::optional<int> port;     // 1-65535, when given
};

// "socks5h" (the spelling of many tools for SOCKS5 with names resolved by the proxy) is taken
// as "socks5", which resolves names at the proxy too.
bool is_socks_scheme(std::string_view scheme) { return scheme == "socks5" || scheme == "socks5h"; }

bool is_proxy_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || is_socks_scheme(scheme);
}

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool is_ascii_alphanumeric(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_non_ascii(char c) { return static_cast<unsigned char>(c) >= 0x80; }

// A "%" not followed by two hex digits, a blank or a control byte: no address, whatever the
// scheme.
bool is_malformed(std::string_view value) {
  for (std::size_t i = 0; i < value.size(); ++i) {
    auto byte = static_cast<unsigned char>(value[i]);
    if (byte <= 32 || byte == 127) return true;
    if (value[i] == '%' &&
        (i + 2 >= value.size() || !is_hex_digit(value[i + 1]) || !is_hex_digit(value[i + 2]))) {
      return true;
    }
  }
  return false;
}

// User names and passwords: the characters of RFC 3986 user information (letters, digits,
// "-._~!$&'()*+,;=:" and percent escapes) and any non-ASCII byte. An "@" must be written %40.
bool is_user_info(std::string_view text) {
  constexpr std::string_view kMarks = "-._~!$&'()*+,;=:%";
  return std::ranges::all_of(text, [&](char c) {
    return is_ascii_alphanumeric(c) || is_non_ascii(c) || kMarks.find(c) != std::string_view::npos;
  });
}

// Host names: letters, digits, "-", "." and "_", and non-ASCII bytes (international names).
bool is_host_name(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) {
    return is_ascii_alphanumeric(c) || is_non_ascii(c) || c == '-' || c == '.' || c == '_';
  });
}

// A port, when its colon is there: 1 to 65535 in decimal digits. An empty port does not count
// as a missing one, so that "http://" put before "socks4://host" gives no address.
std::optional<int> parse_port(std::string_view text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  if (!std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  std::optional<int> port = parse_number(text);
  if (!port || *port < 1 || *port > 65535) return std::nullopt;
  return port;
}

// The value as a proxy address; nullopt when it is none. What follows the host and port (a
// path, a query) is ignored.
std::optional<ProxyAddress> parse_proxy_address(std::string_view text) {
  std::size_t separator = text.find("://");
  if (separator == std::string_view::npos) return std::nullopt;
  ProxyAddress address;
  address.scheme = lower_ascii(text.substr(0, separator));
  if (!is_proxy_scheme(address.scheme)) return std::nullopt;
  std::string_view rest = text.substr(separator + 3);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));

  std::size_t at = authority.find('@');
  if (at != std::string_view::npos) {
    if (authority.find('@', at + 1) != std::string_view::npos) return std::nullopt;
    std::string_view user_info = authority.substr(0, at);
    if (!is_user_info(user_info)) return std::nullopt;
    std::size_t colon = user_info.find(':');
    address.user = user_info.substr(0, colon);
    if (colon != std::string_view::npos) address.password = user_info.substr(colon + 1);
    authority.remove_prefix(at + 1);
  }

  std::string_view host = authority, port;
  bool has_port = false;
  if (authority.starts_with('[')) {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty() && !after.starts_with(':')) return std::nullopt;
    if (host.find(':') == std::string_view::npos || !parse_ip(host)) return std::nullopt;
    has_port = !after.empty();
    port = has_port ? after.substr(1) : std::string_view();
  } else {
    std::size_t colon = authority.find(':');
    host = authority.substr(0, colon);
    has_port = colon != std::string_view::npos;
    port = has_port ? authority.substr(colon + 1) : std::string_view();
    if (!is_host_name(host)) return std::nullopt;
  }
  address.host = lower_ascii(host);
  if (has_port) {
    address.port = parse_port(port);
    if (!address.port) return std::nullopt;
  }
  return address;
}

std::optional<ProxyAddress> parse_proxy(std::string_view value) {
  if (value.empty() || is_malformed(value)) return std::nullopt;
  std::optional<ProxyAddress> address = parse_proxy_address(value);
  if (!address) address = parse_proxy_address("http://" + std::string(value));
  return address;
}

std::string percent_decoded(std::string_view text) {
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned value = 0;
    const char* digits = text.data() + i + 1;
    if (text[i] == '%' && i + 2 < text.size() &&
        std::from_chars(digits, digits + 2, value, 16).ptr == digits + 2) {
      decoded += static_cast<char>(value);
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

ProxyChoice proxy_choice(const ProxyAddress& proxy) {
  ProxyChoice choice;
  bool socks = is_socks_scheme(proxy.scheme);
  std::string scheme = socks ? "socks5h" : proxy.scheme;
  int port = proxy.port.value_or(socks ? 1080 : proxy.scheme == "https" ? 443 : 80);
  bool ipv6 = proxy.host.find(':') != std::string::npos;

  choice.url = scheme + "://";
  if (!proxy.user.empty() || !proxy.password.empty()) {
    std::string user_info = proxy.user;
    if (!proxy.password.empty()) user_info.append(":").append(proxy.password);
    choice.url.append(user_info).append("@");
    choice.secrets.push_back(user_info);
    // With a password, the password is the secret; without one, the user name may be a token.
    std::string_view secret = proxy.password.empty() ? proxy.user : proxy.password;
    choice.secrets.emplace_back(secret);
    choice.secrets.push_back(percent_decoded(secret));
  }
  if (ipv6) {
    choice.url.append("[").append(proxy.host).append("]");
  } else {
    choice.url += proxy.host;
  }
  choice.url.append(":").append(std::to_string(port));

  std::erase(choice.secrets, std::string());
  // Longest first, so a secret inside another is not replaced first.
  std::ranges::sort(choice.secrets,
                    [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  return choice;
}

}  // namespace

std::string first_set(std::string_view upper_case_value, std::string_view lower_case_value) {
  return std::string(upper_case_value.empty() ? lower_case_value : upper_case_value);
}

ProxyChoice choose_proxy(const ProxyEnvironment& environment, std::string_view scheme,
                         std::string_view host, int port) {
  std::string_view value;
  if (scheme == "https") value = environment.https_proxy;
  if (scheme == "http") value = environment.http_proxy;
  std::optional<ProxyAddress> proxy = parse_proxy(value);
  if (!proxy || goes_direct(environment.no_proxy, host, port)) return ProxyChoice{};
  return proxy_choice(*proxy);
}

std::string hide_proxy_credentials(std::string text, const ProxyChoice& proxy) {
  for (const std::string& secret : proxy.secrets) {
    for (std::size_t at = text.find(secret); at != std::string::npos;
         at = text.find(secret, at + 3)) {
      text.replace(at, secret.size(), "***");
    }
  }
  return text;
}

}  // namespace bfs
