/*
 * Asks the tty behind standard error directly; colours need no switching here, so ErrorColours
 * keeps its defaults and stays available.
 */
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/terminal.h"

namespace bfs {

bool error_is_terminal() { return isatty(STDERR_FILENO) == 1; }

TerminalSize error_terminal_size() {
  winsize size{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) return {};
  return {size.ws_col, size.ws_row};
}

ErrorColours::ErrorColours() = default;
ErrorColours::~ErrorColours() = default;

}  // namespace bfs
