// Console output: every message is one line on standard output, written at once.
#pragma once

#include <initializer_list>
#include <string_view>

namespace bfs {

class Console {
 public:
  virtual ~Console() = default;

  // Writes the bytes at once, unbuffered. A failed write (a closed pipe included) is ignored.
  virtual void write_out(std::string_view bytes) = 0;
  virtual void write_err(std::string_view bytes) = 0;

  // Writes the items joined by single blanks and ended by a line feed, as one write. Each item
  // is printed as printable text (text/printable.h), so the line is one line whatever a file
  // name, an address or a server put into it.
  void line(std::initializer_list<std::string_view> items);

  // The same on standard error.
  void error_line(std::initializer_list<std::string_view> items);
};

// The process's own standard output and error (UTF-16 console output on a Windows console).
Console& system_console();

}  // namespace bfs
