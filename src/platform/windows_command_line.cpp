/*
 * Walks the line once with a shared position: the program name first, by its simpler quoting, then
 * one argument after another. Each helper stops at an unquoted blank or at the end, so an unclosed
 * quote runs to the end of the line.
 */
#include "platform/windows_command_line.h"

#include <cstddef>

namespace bfs {
namespace {

bool is_blank(char16_t c) { return c == u' ' || c == u'\t'; }

// A path cannot hold a double quote, so the program name knows no escapes.
std::u16string take_program_name(std::u16string_view line, std::size_t& pos) {
  std::u16string name;
  bool quoted = false;
  for (; pos < line.size() && (quoted || !is_blank(line[pos])); ++pos) {
    if (line[pos] == u'"') {
      quoted = !quoted;
    } else {
      name += line[pos];
    }
  }
  return name;
}

// One argument that begins at `pos` (not a blank); leaves `pos` after it.
std::u16string take_argument(std::u16string_view line, std::size_t& pos) {
  std::u16string argument;
  bool quoted = false;
  while (pos < line.size() && (quoted || !is_blank(line[pos]))) {
    char16_t c = line[pos];
    if (c == u'\\') {
      std::size_t run = 0;
      while (pos < line.size() && line[pos] == u'\\') {
        ++run;
        ++pos;
      }
      bool before_quote = pos < line.size() && line[pos] == u'"';
      // Three backslashes before a quote give one backslash and a literal quote. Two give one
      // backslash and leave the quote for the next round, where it switches quoting.
      argument.append(before_quote ? run / 2 : run, u'\\');
      if (before_quote && run % 2 == 1) {
        argument += u'"';
        ++pos;
      }
    } else if (c == u'"') {
      // Quoting ends here too: "a""b c" gives a"b, and the blank then separates it from c.
      if (quoted && pos + 1 < line.size() && line[pos + 1] == u'"') {
        argument += u'"';
        quoted = false;
        pos += 2;
      } else {
        quoted = !quoted;
        ++pos;
      }
    } else {
      argument += c;
      ++pos;
    }
  }
  return argument;
}

}  // namespace

std::vector<std::u16string> split_windows_command_line(std::u16string_view command_line) {
  std::size_t pos = 0;
  std::vector<std::u16string> arguments{take_program_name(command_line, pos)};
  for (;;) {
    while (pos < command_line.size() && is_blank(command_line[pos])) ++pos;
    // Checked after the blanks, so trailing ones add no empty argument.
    if (pos == command_line.size()) break;
    arguments.push_back(take_argument(command_line, pos));
  }
  return arguments;
}

}  // namespace bfs
