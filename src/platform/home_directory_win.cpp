#include <windows.h>

#include <string>

#include "platform/home_directory.h"
#include "platform/wide_text_win.h"

namespace bfs {

std::string home_directory() {
  // The wide variable: a profile path outside the ANSI code page must survive.
  const wchar_t* name = L"USERPROFILE";
  DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) return {};
  std::wstring value(size, L'\0');
  DWORD length = GetEnvironmentVariableW(name, value.data(), size);
  if (length == 0 || length >= size) return {};
  value.resize(length);
  return from_wide(value);
}

}  // namespace bfs
