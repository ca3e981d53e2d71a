/*
 * Copies strerror's text into a string and lowers only an ASCII capital at its start.
 */
#include <cstring>

#include "platform/system_error_text.h"

namespace bfs {

std::string errno_text(int error_number) {
  std::string text = std::strerror(error_number);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] + 32);
  return text;
}

}  // namespace bfs
