#include <windows.h>

#include <string>

#include "platform/paths.h"
#include "platform/wide_text_win.h"

namespace bfs {

Expected<std::string> program_path(std::string_view argv0) {
  std::wstring buffer(MAX_PATH, L'\0');
  // A long path (past MAX_PATH, where long paths are switched on) needs a larger buffer.
  while (buffer.size() <= 32768) {
    DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) break;
    if (length < buffer.size()) {
      buffer.resize(length);
      std::string path = from_wide(buffer);
      // A lone surrogate became U+FFFD: that would name another file.
      if (to_wide(path) != buffer) return Error{"holds a name that is not Unicode text"};
      return path;
    }
    buffer.resize(buffer.size() * 2);
  }
  return std::string(argv0);
}

std::string absolute_path(const std::string& path) {
  std::wstring wide = to_wide(path);
  DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (size == 0) return path;
  std::wstring full(size, L'\0');
  DWORD length = GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
  if (length == 0 || length >= size) return path;
  full.resize(length);
  return from_wide(full);
}

}  // namespace bfs
