/*
 * Trims line ends and blanks first, since they hide the final period; only one period goes, so
 * "wait...\r\n" becomes "wait..".
 */
#include "platform/windows_error_text.h"

namespace bfs {

std::string tidy_system_message(std::string_view message) {
  std::string text(message);
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) {
    text.pop_back();
  }
  if (!text.empty() && text.back() == '.') text.pop_back();
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] + 32);
  return text;
}

}  // namespace bfs
