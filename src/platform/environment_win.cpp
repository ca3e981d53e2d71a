/*
 * Asks for the size, then for the text, converting to and from wide characters.
 */
#include <windows.h>

#include <string>

#include "platform/environment.h"
#include "platform/wide_text_win.h"

namespace bfs {

std::string environment_variable(const char* name) {
  std::wstring wide_name = to_wide(name);
  DWORD size = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
  if (size == 0) return {};
  std::wstring value(size, L'\0');
  DWORD length = GetEnvironmentVariableW(wide_name.c_str(), value.data(), size);
  // Success leaves the terminator out: "abc" gives size 4 but length 3.
  if (length == 0 || length >= size) return {};
  value.resize(length);
  return from_wide(value);
}

}  // namespace bfs
