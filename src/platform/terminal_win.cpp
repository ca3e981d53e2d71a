/*
 * Queries and switches the console behind standard error; a handle that yields no console mode,
 * such as a pipe's, counts as no terminal. ErrorColours remembers the old mode only when it
 * changed it.
 */
#include <windows.h>

#include "platform/terminal.h"

namespace bfs {

bool error_is_terminal() {
  HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

TerminalSize error_terminal_size() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) return {};
  // The visible window, not the whole buffer, which can be wider and is taller.
  int columns = info.srWindow.Right - info.srWindow.Left + 1;
  // The window's edges are inclusive: Top 0 and Bottom 24 make 25 rows.
  int rows = info.srWindow.Bottom - info.srWindow.Top + 1;
  return {columns > 0 ? static_cast<std::size_t>(columns) : 0,
          rows > 0 ? static_cast<std::size_t>(rows) : 0};
}

ErrorColours::ErrorColours() {
  HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  available_ = false;
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode)) return;
  // Already switched on: colours work, but restore_ stays false, so the destructor leaves the mode
  // alone.
  if (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) {
    available_ = true;
    return;
  }
  if (!SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) return;
  available_ = true;
  restore_mode_ = mode;
  restore_ = true;
}

ErrorColours::~ErrorColours() {
  if (restore_) SetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), restore_mode_);
}

}  // namespace bfs
