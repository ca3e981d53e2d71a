// The last element of a path under Windows rules, on every platform: the file name the
// service is told, whatever system the program runs on.
#pragma once

#include <string>
#include <string_view>

namespace bfs {

// Both "\" and "/" separate elements; a drive ("C:") or network share ("\\server\share")
// prefix is not part of any element. "" gives "." and a path of only a prefix or separators
// gives "\".
std::string windows_base_name(std::string_view path);

}  // namespace bfs
