/*
 * Turns address text into network-order bytes and tests such bytes for loopback. Text with a colon
 * in it goes to the IPv6 parser, all other text to the dotted IPv4 one, which the IPv6 parser also
 * calls for a dotted ending. An IPv6 address is split at "::", each side is read into 16-bit
 * groups, and the groups are laid into a zeroed array from its two ends. No state is kept between
 * calls, and bad text gives nothing, not a partial address.
 */
#include "serve/ip_address.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <vector>

namespace bfs {
namespace {

std::optional<std::array<unsigned char, 4>> parse_ipv4(std::string_view text) {
  std::array<unsigned char, 4> bytes{};
  for (std::size_t i = 0; i < 4; ++i) {
    const std::size_t dot = text.find('.');
    // Parts 0 to 2 need a dot after them and part 3 must have none, so "1.2.3" and "1.2.3.4.5"
    // both end here.
    if ((dot == std::string_view::npos) != (i == 3)) return std::nullopt;
    std::string_view part = text.substr(0, dot);
    unsigned value = 0;
    auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
    // from_chars stops at the first character that is no digit, so `end` must be checked to refuse
    // "12x".
    if (part.empty() || part.size() > 3 || error != std::errc() ||
        end != part.data() + part.size() || value > 255 || (part.size() > 1 && part[0] == '0')) {
      return std::nullopt;
    }
    bytes[i] = static_cast<unsigned char>(value);
    text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  }
  return bytes;
}

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The 16-bit groups of one side of "::" (which may end in an IPv4 address, two groups); false
// for anything else.
bool parse_groups(std::string_view text, bool may_end_in_ipv4, std::vector<unsigned>& groups) {
  // Empty is right beside a "::" ("::1" has an empty head). Without a gap, the caller's demand for
  // eight groups refuses it.
  if (text.empty()) return true;
  for (;;) {
    const std::size_t colon = text.find(':');
    std::string_view part = text.substr(0, colon);
    if (colon == std::string_view::npos && may_end_in_ipv4 &&
        part.find('.') != std::string_view::npos) {
      std::optional<std::array<unsigned char, 4>> v4 = parse_ipv4(part);
      if (!v4) return false;
      groups.push_back((unsigned{(*v4)[0]} << 8) | (*v4)[1]);
      groups.push_back((unsigned{(*v4)[2]} << 8) | (*v4)[3]);
      return true;
    }
    // A stray colon, as in "1:", leaves an empty part; the limit of four digits keeps the value
    // within 16 bits.
    if (part.empty() || part.size() > 4) return false;
    unsigned value = 0;
    for (char c : part) {
      if (!is_hex_digit(c)) return false;
      value = value * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    groups.push_back(value);
    if (colon == std::string_view::npos) return true;
    text = text.substr(colon + 1);
  }
}

std::optional<IpAddress> parse_ipv6(std::string_view text) {
  const std::size_t gap = text.find("::");
  std::vector<unsigned> head, tail;
  if (gap == std::string_view::npos) {
    if (!parse_groups(text, true, head) || head.size() != 8) return std::nullopt;
  } else {
    // The search starts one character on, not two, so that ":::" is refused as well.
    if (text.find("::", gap + 1) != std::string_view::npos) return std::nullopt;
    // At most seven groups, so "::" stands for at least one. The head may not be dotted, as an
    // IPv4 ending belongs at the very end.
    if (!parse_groups(text.substr(0, gap), false, head) ||
        !parse_groups(text.substr(gap + 2), true, tail) || head.size() + tail.size() > 7) {
      return std::nullopt;
    }
  }
  IpAddress address;
  address.v6 = true;
  auto put = [&](std::size_t index, unsigned group) {
    address.bytes[2 * index] = static_cast<unsigned char>(group >> 8);
    address.bytes[2 * index + 1] = static_cast<unsigned char>(group & 0xff);
  };
  for (std::size_t i = 0; i < head.size(); ++i) put(i, head[i]);
  // The tail is aligned to the end: in "fe80::1:2" its two groups go to indexes 6 and 7, and 1 to
  // 5 stay zero.
  for (std::size_t i = 0; i < tail.size(); ++i) put(8 - tail.size() + i, tail[i]);
  return address;
}

}  // namespace

std::optional<IpAddress> parse_ip_address(std::string_view text) {
  if (text.find(':') != std::string_view::npos) return parse_ipv6(text);
  std::optional<std::array<unsigned char, 4>> v4 = parse_ipv4(text);
  if (!v4) return std::nullopt;
  IpAddress address;
  std::copy(v4->begin(), v4->end(), address.bytes.begin());
  return address;
}

bool is_loopback(const IpAddress& address) {
  if (!address.v6) return address.bytes[0] == 127;
  for (std::size_t i = 0; i < 10; ++i) {
    if (address.bytes[i] != 0) return false;
  }
  if (address.bytes[10] == 0xff && address.bytes[11] == 0xff) return address.bytes[12] == 127;
  for (std::size_t i = 10; i < 15; ++i) {
    if (address.bytes[i] != 0) return false;
  }
  return address.bytes[15] == 1;
}

}  // namespace bfs
