/*
 * Fetches the system's message, converts and tidies it, and falls back to the bare error number
 * when no text is left.
 */
#include <windows.h>

#include <string>

#include "platform/wide_text_win.h"
#include "platform/windows_error_text.h"

namespace bfs {

std::string windows_error_text(unsigned long error_code) {
  wchar_t* buffer = nullptr;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the call stores a pointer to its own buffer, hence the
  // cast and LocalFree below.
  DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error_code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (length > 0 && buffer != nullptr) {
    text = tidy_system_message(from_wide(std::wstring_view(buffer, length)));
  }
  if (buffer != nullptr) LocalFree(buffer);
  if (text.empty()) text = "windows error " + std::to_string(error_code);
  return text;
}

}  // namespace bfs
