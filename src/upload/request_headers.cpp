/*
 * Compares header names without regard to ASCII case, and checks or cleans header values.
 */
#include "upload/request_headers.h"

#include <algorithm>

namespace bfs {
namespace {

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool is_trimmed(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

bool same_header_name(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return lower_ascii(x) == lower_ascii(y); });
}

bool valid_header_value(std::string_view value) {
  return std::ranges::none_of(value, [](char c) {
    // Where char is signed, a UTF-8 byte such as 0xE7 is negative and would count as below 32
    // without this cast.
    auto byte = static_cast<unsigned char>(c);
    return (byte < 32 && byte != '\t') || byte == 127;
  });
}

std::string wire_header_value(std::string_view value) {
  std::string wire(value);
  std::ranges::replace_if(
      wire, [](char c) { return c == '\r' || c == '\n'; }, ' ');
  auto first = std::ranges::find_if_not(wire, is_trimmed);
  // base() lands just past the last kept character, so " a b " gives "a b". An all-blank value
  // leaves first at the end and last at the beginning, hence the test before the range is used.
  auto last = std::find_if_not(wire.rbegin(), wire.rend(), is_trimmed).base();
  return first < last ? std::string(first, last) : std::string();
}

const Header* find_header(const Headers& headers, std::string_view name) {
  auto found = std::ranges::find_if(
      headers, [name](const Header& header) { return same_header_name(header.name, name); });
  return found == headers.end() ? nullptr : &*found;
}

}  // namespace bfs
