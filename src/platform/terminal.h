// Standard error as a terminal, for the progress line and the sign-in's QR code.
#pragma once

#include <cstddef>
#include <string_view>

namespace bfs {

// Whether standard error is a terminal: a tty, or on Windows a console (a pipe or a file is
// not, and neither is the pipe of a terminal emulator that is not a Windows console).
bool error_is_terminal();

// What the terminal of standard error shows: each count 0 when it does not say.
struct TerminalSize {
  std::size_t columns = 0;
  std::size_t rows = 0;
  bool operator==(const TerminalSize&) const = default;
};
TerminalSize error_terminal_size();

// How many columns the terminal of standard error shows; 0 when it does not say.
std::size_t error_terminal_columns();

// Whether $TERM says that the terminal cannot move the cursor or draw in colour ("dumb", as
// editors set it for the programs they run): no progress line, no QR code.
bool is_dumb_terminal(std::string_view term);

// While it lives, the terminal of standard error takes ANSI colour sequences where it can: a
// Windows console is switched to virtual terminal processing and back again afterwards; other
// terminals take them as they are.
class ErrorColours {
 public:
  ErrorColours();
  ~ErrorColours();
  ErrorColours(const ErrorColours&) = delete;
  ErrorColours& operator=(const ErrorColours&) = delete;

  // False on a console that cannot be switched (before Windows 10).
  bool available() const { return available_; }

 private:
  bool available_ = true;
  unsigned long restore_mode_ = 0;  // the console mode to put back, on Windows
  bool restore_ = false;
};

}  // namespace bfs
