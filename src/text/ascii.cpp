/*
 * Lower-cases, compares and trims byte by byte with the header's rules, so the bytes of other
 * characters pass unchanged.
 */
#include "text/ascii.h"

#include <algorithm>

namespace bfs {

std::string lower_ascii(std::string_view text) {
  std::string lower(text);
  std::ranges::transform(lower, lower.begin(), to_lower_ascii);
  return lower;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b,
                            [](char x, char y) { return to_lower_ascii(x) == to_lower_ascii(y); });
}

// The result views the caller's bytes, which must outlive it; white space alone gives an empty
// view.
std::string_view trim_white_space(std::string_view text) {
  while (!text.empty() && is_white_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_white_space(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace bfs
