#include "http/proxy.h"

#include <gtest/gtest.h>

#include <string>

namespace bfs {
namespace {

constexpr const char* kApi = "api.bilibili.com";

TEST(ProxyTest, FirstSetPrefersTheUpperCaseVariable) {
  EXPECT_EQ(first_set("http://a:1", "http://b:2"), "http://a:1");
  EXPECT_EQ(first_set("", "http://b:2"), "http://b:2");
  EXPECT_EQ(first_set("", ""), "");
}

TEST(ProxyTest, ProxyValues) {
  struct Case {
    const char* value;
    const char* url;  // "" = direct
  };
  const Case cases[] = {
      {"", ""},
      {"http://proxy.example:3128", "http://proxy.example:3128"},
      {"http://proxy.example", "http://proxy.example:80"},
      {"https://proxy.example", "https://proxy.example:443"},
      {"socks5://proxy.example", "socks5h://proxy.example:1080"},
      {"socks5://proxy.example:9050", "socks5h://proxy.example:9050"},
      // The spelling of many tools; the proxy resolves names either way.
      {"socks5h://proxy.example", "socks5h://proxy.example:1080"},
      {"SOCKS5H://proxy.example:9050", "socks5h://proxy.example:9050"},
      {"HTTP://Proxy.Example:3128/ignored/path", "http://proxy.example:3128"},
      {"http://user:p%40ss@proxy.example:3128", "http://user:p%40ss@proxy.example:3128"},
      {"http://[fd00::1]:3128", "http://[fd00::1]:3128"},
      // Not an address with one of the three schemes: tried again with "http://".
      {"proxy.example:3128", "http://proxy.example:3128"},
      {"127.0.0.2:3128", "http://127.0.0.2:3128"},
      {"proxy.example", "http://proxy.example:80"},
      {"user:pw@proxy.example:3128", "http://user:pw@proxy.example:3128"},
      {"[fd00::1]:3128", "http://[fd00::1]:3128"},
      {"http://[::ffff:127.0.0.1]:3128", "http://[::ffff:127.0.0.1]:3128"},
      {"http://proxy.example:3128?query#fragment", "http://proxy.example:3128"},
      {"http://proxy.example:03128/", "http://proxy.example:3128"},
      {"http://tokenonly@proxy.example", "http://tokenonly@proxy.example:80"},
      {"http://us%3Aer:p%40ss@proxy.example:3128", "http://us%3Aer:p%40ss@proxy.example:3128"},
      {"http://u:!$&'()*+,;=-._~:@proxy.example:1", "http://u:!$&'()*+,;=-._~:@proxy.example:1"},
      // Another scheme is no address either way: "http://socks4://..." has an empty port.
      {"socks4://proxy.example:1080", ""},
      {"socks://proxy.example:1080", ""},
      {"ftp://proxy.example:21", ""},
      {"http://http://proxy.example:3128", ""},
      // Ports outside 1-65535, or empty, or not decimal.
      {"http://proxy.example:0", ""},
      {"http://proxy.example:65535", "http://proxy.example:65535"},
      {"http://proxy.example:65536", ""},
      {"http://proxy.example:123456", ""},
      {"http://proxy.example:", ""},
      {"http://proxy.example:-1", ""},
      {"http://proxy.example:+80", ""},
      {"http://proxy.example:0x50", ""},
      {"http://[fd00::1]:0", ""},
      {"proxy.example:0", ""},
      // An "@" in the user information must be written %40; other characters outside the set.
      {"http://user:p@ss@proxy.example:3128", ""},
      {"user:p@ss@proxy.example:3128", ""},
      {"http://user:pa{ss@proxy.example:3128", ""},
      {"http://user:pa\"ss@proxy.example:3128", ""},
      // Hosts: a name or a bracketed IPv6 address, nothing else.
      {"http://", ""},
      {"http://:3128", ""},
      {"http://user:pw@:3128", ""},
      {"http://proxy!example:3128", ""},
      {"http://[proxy.example]:3128", ""},
      {"http://[fd00::1]x:3128", ""},
      {"http://fd00::1:3128", ""},
      {"[::1", ""},
      // Unusable either way: no proxy.
      {"proxy example", ""},
      {" http://proxy.example:3128", ""},
      {"http://proxy.example:3128/a b", ""},  // also in the path, which is otherwise ignored
      {"\x01", ""},
      // A broken percent escape parses neither as it is nor with "http://", also when only
      // one of its two digits is wrong.
      {"%zz", ""},
      {"http://%zz:3128", ""},
      {"http://user:p%zzw@proxy.example:3128", ""},
      {"http://user:p%4zw@proxy.example:3128", ""},
      {"http://user:p%z4w@proxy.example:3128", ""},
      {"http://proxy.example:3128/%4", ""},
      {"http://proxy.example:3128%", ""},
      {"http://proxy.example\r:3128", ""},
  };
  for (const Case& c : cases) {
    ProxyEnvironment environment{"", c.value, ""};
    EXPECT_EQ(choose_proxy(environment, "https", kApi, 443).url, c.url) << c.value;
  }
}

TEST(ProxyTest, EachSchemeUsesItsOwnVariable) {
  ProxyEnvironment environment{"http://plain.example:1", "http://secure.example:2", ""};
  EXPECT_EQ(choose_proxy(environment, "https", kApi, 443).url, "http://secure.example:2");
  EXPECT_EQ(choose_proxy(environment, "http", kApi, 80).url, "http://plain.example:1");
  EXPECT_TRUE(choose_proxy(ProxyEnvironment{"http://plain.example:1", "", ""}, "https", kApi, 443)
                  .direct());
}

TEST(ProxyTest, Exceptions) {
  struct Case {
    const char* no_proxy;
    const char* host;
    int port;
    bool direct;
  };
  const Case cases[] = {
      {"", kApi, 443, false},
      // Local hosts never go through the proxy.
      {"", "localhost", 443, true},
      {"", "127.0.0.1", 443, true},
      {"", "127.255.0.9", 443, true},
      {"", "::1", 443, true},
      {"", "::ffff:127.0.0.1", 443, true},
      {"", "128.0.0.1", 443, false},
      // Everything.
      {"*", kApi, 443, true},
      {"other.example, *", kApi, 443, true},
      // Domains match themselves and their subdomains.
      {"api.bilibili.com", kApi, 443, true},
      {"bilibili.com", kApi, 443, true},
      {" Bilibili.COM ", kApi, 443, true},
      {".bilibili.com", kApi, 443, true},
      {"*.bilibili.com", kApi, 443, true},
      {".api.bilibili.com", kApi, 443, false},  // only subdomains
      {"*.api.bilibili.com", kApi, 443, false},
      {"i.bilibili.com", kApi, 443, false},
      {"pi.bilibili.com", kApi, 443, false},
      {"bilibili.co", kApi, 443, false},
      {"other.example,,bilibili.com", kApi, 443, true},
      {",,, ,", kApi, 443, false},
      // With a port, only that port.
      {"bilibili.com:443", kApi, 443, true},
      {"bilibili.com:8443", kApi, 443, false},
      {"api.bilibili.com:443", kApi, 443, true},
      {":443", kApi, 443, false},
      // IP addresses, with or without port, and ranges.
      {"10.1.2.3", "10.1.2.3", 443, true},
      {"10.1.2.3:443", "10.1.2.3", 443, true},
      {"10.1.2.3:80", "10.1.2.3", 443, false},
      {"10.1.2.4", "10.1.2.3", 443, false},
      {"10.0.0.0/8", "10.1.2.3", 443, true},
      {"10.0.0.0/8", "11.1.2.3", 443, false},
      {"10.1.2.0/31", "10.1.2.1", 443, true},
      {"10.1.2.0/31", "10.1.2.2", 443, false},
      {"0.0.0.0/0", "192.0.2.1", 443, true},
      {"10.1.2.3/32", "10.1.2.3", 443, true},  // the longest prefixes: one address
      {"10.1.2.3/32", "10.1.2.2", 443, false},
      {"fd00::1/128", "fd00::1", 443, true},
      {"fd00::1/128", "fd00::3", 443, false},
      {"fd00::/8", "fd12::1", 443, true},
      {"fd00::/8", "fe80::1", 443, false},
      {"fd00::1", "fd00::1", 443, true},
      {"[fd00::1]:443", "fd00::1", 443, true},
      {"[fd00::1]:80", "fd00::1", 443, false},
      {"10.0.0.0/8", kApi, 443, false},         // a range never matches a name
      {"10.0.0.0/33", "10.1.2.3", 443, false},  // not a range, not a name that matches
      {"1.2.3.4", "x.1.2.3.4", 443, false},
      {"2.3.4", "1.2.3.4", 443, false},  // domain entries never match an address
  };
  for (const Case& c : cases) {
    ProxyEnvironment environment{"", "http://proxy.example:3128", c.no_proxy};
    EXPECT_EQ(choose_proxy(environment, "https", c.host, c.port).direct(), c.direct)
        << "NO_PROXY=\"" << c.no_proxy << "\" host " << c.host << ":" << c.port;
  }
}

TEST(ProxyTest, CredentialsAreHidden) {
  struct Case {
    const char* value;
    const char* text;
    const char* hidden;
  };
  const Case cases[] = {
      {"http://user:s3cr%40t@proxy.example:3128",
       "Unsupported proxy syntax in 'http://user:s3cr%40t@proxy.example:3128'",
       "Unsupported proxy syntax in 'http://***@proxy.example:3128'"},
      {"http://user:s3cr%40t@proxy.example:3128", "password s3cr@t and s3cr%40t",
       "password *** and ***"},
      {"http://tokenonly@proxy.example:3128", "user tokenonly", "user ***"},
      {"http://proxy.example:3128", "nothing to hide here", "nothing to hide here"},
  };
  for (const Case& c : cases) {
    ProxyChoice proxy = choose_proxy(ProxyEnvironment{"", c.value, ""}, "https", kApi, 443);
    ASSERT_FALSE(proxy.direct()) << c.value;
    EXPECT_EQ(hide_proxy_credentials(c.text, proxy), c.hidden) << c.value;
  }
}

}  // namespace
}  // namespace bfs
