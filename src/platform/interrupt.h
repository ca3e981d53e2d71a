// A signal that ends the process while the progress line is on the terminal: the line is taken
// away first, so the shell's prompt does not join it.
#pragma once

#include <cstddef>
#include <optional>

namespace bfs {

// From now on, a signal that ends the process (SIGINT, SIGTERM and SIGHUP; on Windows Ctrl-C,
// Ctrl-Break and closing the console) first erases the line that note_shown_line() names, then
// ends the process as the signal would have ended it (its default action, so a shell sees the
// signal, or 128 and its number). A signal that the caller set to be ignored stays ignored.
void erase_shown_line_on_interrupt();

// The line that standard error shows now, `columns` wide, or none. Cheap, and safe to call
// while a signal may arrive.
void note_shown_line(std::optional<std::size_t> columns) noexcept;

}  // namespace bfs
