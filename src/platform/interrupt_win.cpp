#include <windows.h>

#include <algorithm>
#include <atomic>
#include <iterator>

#include "platform/interrupt.h"

namespace bfs {
namespace {

// The width of the line shown on the console, or -1 for none. Read by the console's control
// handler, which Windows runs on a thread of its own.
std::atomic<long long> shown_columns{-1};

// Overwrites the line with blanks, as the progress line erases itself on a console.
void erase_line(long long columns) {
  HANDLE console = GetStdHandle(STD_ERROR_HANDLE);
  wchar_t blanks[256];
  std::fill(std::begin(blanks), std::end(blanks), L' ');
  DWORD written = 0;
  WriteConsoleW(console, L"\r", 1, &written, nullptr);
  while (columns > 0) {
    DWORD piece = static_cast<DWORD>(std::min<long long>(columns, std::size(blanks)));
    if (!WriteConsoleW(console, blanks, piece, &written, nullptr) || written == 0) break;
    columns -= written;
  }
  WriteConsoleW(console, L"\r", 1, &written, nullptr);
}

BOOL WINAPI on_console_event(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT) {
    long long columns = shown_columns.load();
    if (columns >= 0) erase_line(columns);
  }
  return FALSE;  // on to the next handler, in the end the system's, which ends the process
}

}  // namespace

void erase_shown_line_on_interrupt() { SetConsoleCtrlHandler(on_console_event, TRUE); }

void note_shown_line(std::optional<std::size_t> columns) noexcept {
  shown_columns.store(columns ? static_cast<long long>(*columns) : -1);
}

}  // namespace bfs
