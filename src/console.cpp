#include "console.h"

#include <string>

namespace bfs {

void Console::line(std::initializer_list<std::string_view> items) {
  std::string text;
  bool first = true;
  for (std::string_view item : items) {
    if (!first) text += ' ';
    text += item;
    first = false;
  }
  text += '\n';
  write_out(text);
}

}  // namespace bfs
