// What an interrupt does while the program has something on the terminal to tidy or files to
// finish: first a few last words on standard error, then the end it would have had anyway.
// Interrupts are SIGINT, SIGTERM, SIGHUP and SIGQUIT; on Windows a console's Ctrl-C, Ctrl-Break
// and close.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace bfs {

// While it lives, an interrupt first writes the last words to standard error, then ends the
// process as it would have ended without it (the signal's default action, so a shell sees the
// signal; on Windows the system's own handler). An interrupt that the caller set to be ignored
// stays ignored. Only the first interrupt speaks.
//
// The last words are `text` (its first 64 bytes, such as the sequence that resets a terminal's
// colours), then the erasing of the line that shown_line() names, if any. While LastWords nest
// (four deep at most; a deeper one has no say), the innermost speaks; when it goes, the one
// around it speaks again.
class LastWords {
 public:
  explicit LastWords(std::string_view text = {});
  ~LastWords();
  LastWords(const LastWords&) = delete;
  LastWords& operator=(const LastWords&) = delete;

  // The line that standard error shows now, `columns` wide, or none. Cheap, and safe to call
  // while an interrupt may arrive.
  void shown_line(std::optional<std::size_t> columns) noexcept;

 private:
  int depth_;  // how many LastWords were alive before this one
};

// While it lives (inside a LastWords), an interrupt waits, whichever of the process's threads
// it reaches; arrived() tells whether one came meanwhile. When it goes, an interrupt that came
// ends the process. One at a time.
class HeldInterrupts {
 public:
  HeldInterrupts();
  ~HeldInterrupts();
  HeldInterrupts(const HeldInterrupts&) = delete;
  HeldInterrupts& operator=(const HeldInterrupts&) = delete;

  bool arrived() const;
};

}  // namespace bfs
