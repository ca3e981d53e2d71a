// ASCII-only text rules shared by the protocol code: header names, schemes, host names and
// environment values compare and trim by ASCII, never by locale.
#pragma once

#include <string>
#include <string_view>

namespace bfs {

constexpr char to_lower_ascii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

// Space, tab, carriage return and line feed: JSON's white space, and what trimming removes.
constexpr bool is_white_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// `text` with its ASCII capitals made small; other bytes unchanged.
std::string lower_ascii(std::string_view text);

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

// `text` without leading and trailing white space.
std::string_view trim_white_space(std::string_view text);

}  // namespace bfs
