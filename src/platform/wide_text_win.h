// UTF-8 to and from the wchar_t strings of the Windows API (UTF-16 there). Windows only.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/utf16.h"

namespace bfs {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows wide strings are UTF-16");

inline std::wstring to_wide(std::string_view utf8) {
  std::u16string utf16 = utf8_to_utf16(utf8);
  return std::wstring(utf16.begin(), utf16.end());
}

inline std::string from_wide(std::wstring_view wide) {
  return utf16_to_utf8(std::u16string(wide.begin(), wide.end()));
}

}  // namespace bfs
