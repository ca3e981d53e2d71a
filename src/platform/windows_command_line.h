// Splitting a Windows command line (one string) into the argument vector, by the rules of the
// C runtime that programs on that system follow.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace bfs {

// The first element is the program name: it runs to the first blank or tab outside double
// quotes, and the quotes are dropped; it is there (maybe empty) even for an empty line.
// Each later argument:
// - blanks and tabs separate arguments outside double quotes; a pair of quotes with nothing
//   between them gives an empty argument;
// - 2n backslashes before a double quote give n backslashes, and the quote opens or closes
//   quoting; 2n+1 backslashes before it give n backslashes and a literal quote;
// - backslashes that are not before a double quote are literal;
// - inside quotes, two double quotes give one literal quote and close the quoting.
std::vector<std::u16string> split_windows_command_line(std::u16string_view command_line);

}  // namespace bfs
