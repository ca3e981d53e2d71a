#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/terminal.h"

namespace bfs {

bool error_is_terminal() { return isatty(STDERR_FILENO) == 1; }

std::size_t error_terminal_columns() {
  winsize size{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

ErrorColours::ErrorColours() = default;
ErrorColours::~ErrorColours() = default;

}  // namespace bfs
