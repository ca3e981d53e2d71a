// Standard error as a terminal, for the progress line.
#pragma once

#include <cstddef>

namespace bfs {

// Whether standard error is a terminal: a tty, or on Windows a console (a pipe or a file is
// not, and neither is the pipe of a terminal emulator that is not a Windows console).
bool error_is_terminal();

// How many columns the terminal of standard error shows; 0 when it does not say.
std::size_t error_terminal_columns();

}  // namespace bfs
