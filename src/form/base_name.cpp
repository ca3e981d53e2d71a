#include "form/base_name.h"

#include <cstddef>

namespace bfs {
namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Length of a leading "C:" or "\\server\share" (either separator), else 0.
std::size_t volume_name_length(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':' && is_ascii_letter(path[0])) return 2;
  const std::size_t n = path.size();
  if (n < 5 || !is_separator(path[0]) || !is_separator(path[1]) || is_separator(path[2]) ||
      path[2] == '.') {
    return 0;
  }
  // The server name runs to the next separator, which must leave room for a share name.
  for (std::size_t i = 3; i + 1 < n; ++i) {
    if (!is_separator(path[i])) continue;
    std::size_t share = i + 1;
    if (is_separator(path[share]) || path[share] == '.') return 0;
    std::size_t end = share;
    while (end < n && !is_separator(path[end])) ++end;
    return end;
  }
  return 0;
}

}  // namespace

std::string windows_base_name(std::string_view path) {
  if (path.empty()) return ".";
  while (!path.empty() && is_separator(path.back())) path.remove_suffix(1);
  path.remove_prefix(volume_name_length(path));
  std::size_t last_separator = path.find_last_of("\\/");
  if (last_separator != std::string_view::npos) path.remove_prefix(last_separator + 1);
  if (path.empty()) return "\\";
  return std::string(path);
}

}  // namespace bfs
