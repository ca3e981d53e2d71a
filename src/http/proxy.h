// Which proxy, if any, a request goes through: the usual environment variables, read once per
// run, applied to each address. libcurl is then told the choice explicitly, so it never looks
// at the environment (ALL_PROXY and others) itself.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace bfs {

// The values of the proxy variables; each is the upper-case variable, or the lower-case one
// when that is empty.
struct ProxyEnvironment {
  std::string http_proxy;   // HTTP_PROXY, http_proxy: for plain http addresses
  std::string https_proxy;  // HTTPS_PROXY, https_proxy: for https addresses
  std::string no_proxy;     // NO_PROXY, no_proxy: the exceptions
};

// The first value that is not empty.
std::string first_set(std::string_view upper_case_value, std::string_view lower_case_value);

struct ProxyChoice {
  // "" to go direct; else "scheme://[user[:password]@]host:port" with scheme "http", "https"
  // or "socks5h" (SOCKS5 with the host name resolved by the proxy).
  std::string url;
  // The credential texts inside `url`, which no message may show.
  std::vector<std::string> secrets;

  bool direct() const { return url.empty(); }
};

// The proxy for a request to this address: the proxy variable for its scheme, unless the
// host is "localhost", a loopback address, or matches an entry of the exceptions. `host` is
// lower case (an IPv6 address without brackets) and `port` the effective port.
//
// A proxy value is an address "scheme://[user[:password]@]host[:port]" with the scheme "http",
// "https", "socks5" or "socks5h" (in any case), optionally followed by a path, which is
// ignored. The user name and password hold letters, digits, "-._~!$&'()*+,;=" and percent
// escapes ("@" is "%40"), and non-ASCII bytes; the host is a name of letters, digits, "-", "."
// and "_" (or non-ASCII bytes), or an IPv6 address in brackets; the port, when its colon is
// there, is a number from 1 to 65535. A value with a broken percent escape, a blank or a
// control character anywhere is no address. A value that is no such address is tried again
// with "http://" before it, and if that fails too, no proxy is used: so "host:port" is an HTTP
// proxy, while "socks4://host", "http://host:0", "http://host:65536" and a raw "@" in a password
// mean no proxy. Missing ports are 80, 443 and 1080 by scheme.
//
// The exceptions are a comma-separated list, each entry trimmed and lower-cased, empty ones
// skipped: "*" (all), an address range ("10.0.0.0/8"), an IP address with an optional port
// ("10.1.2.3", "10.1.2.3:443", "[::1]:443"), or a domain with an optional port that matches
// itself and its subdomains ("example.com"), or only its subdomains when it starts with "."
// or "*.".
ProxyChoice choose_proxy(const ProxyEnvironment& environment, std::string_view scheme,
                         std::string_view host, int port);

// `text` with every credential of `proxy` replaced by "***".
std::string hide_proxy_credentials(std::string text, const ProxyChoice& proxy);

}  // namespace bfs
