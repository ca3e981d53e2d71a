// IP addresses as `--host` gives them: which one to listen on, and whether it is loopback.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace bfs {

struct IpAddress {
  bool v6 = false;
  std::array<unsigned char, 16> bytes{};  // network order; an IPv4 address in the first four
};

// "127.0.0.1" (four decimal parts, no leading zeros) or an IPv6 address as RFC 4291 writes it
// ("::1", "fe80::1:2", "::ffff:127.0.0.1"), without brackets or zone; nothing for anything else.
std::optional<IpAddress> parse_ip_address(std::string_view text);

// 127.0.0.0/8, ::1, and 127.0.0.0/8 mapped into IPv6 (::ffff:127.x.y.z).
bool is_loopback(const IpAddress& address);

}  // namespace bfs
