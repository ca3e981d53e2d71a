/*
 * Compares header names, checks and cleans header values, and finds a header by a linear search;
 * nothing here keeps state.
 */
#include "http/headers.h"

#include <algorithm>

#include "text/ascii.h"

namespace bfs {

bool same_header_name(std::string_view a, std::string_view b) {
  return equal_ignoring_ascii_case(a, b);
}

bool valid_header_value(std::string_view value) {
  return std::ranges::none_of(value, [](char c) {
    // Where char is signed, bytes from 128 up would be negative and count as control bytes without
    // this cast.
    auto byte = static_cast<unsigned char>(c);
    return (byte < 32 && byte != '\t') || byte == 127;
  });
}

std::string wire_header_value(std::string_view value) {
  std::string wire(value);
  std::ranges::replace_if(
      wire, [](char c) { return c == '\r' || c == '\n'; }, ' ');
  return std::string(trim_white_space(wire));
}

const Header* find_header(const Headers& headers, std::string_view name) {
  auto found = std::ranges::find_if(
      headers, [name](const Header& header) { return same_header_name(header.name, name); });
  // Points into `headers`, so it is valid only until that list changes.
  return found == headers.end() ? nullptr : &*found;
}

}  // namespace bfs
