/*
 * Builds the whole line in memory before the single call to the virtual writer.
 */
#include "console.h"

#include <string>

#include "text/printable.h"

namespace bfs {
namespace {

std::string joined_line(std::initializer_list<std::string_view> items) {
  std::string text;
  bool first = true;
  for (std::string_view item : items) {
    // A flag, not text.empty(), so a first item that prints as nothing still has its blank after
    // it.
    if (!first) text += ' ';
    text += printable_text(item);
    first = false;
  }
  text += '\n';
  return text;
}

}  // namespace

void Console::line(std::initializer_list<std::string_view> items) { write_out(joined_line(items)); }

void Console::error_line(std::initializer_list<std::string_view> items) {
  write_err(joined_line(items));
}

}  // namespace bfs
