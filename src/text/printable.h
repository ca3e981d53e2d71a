// The one rule for text from outside the program (file names, paths, addresses, proxy values,
// the service's messages) that the program prints: whatever it holds, it stays on its line and
// cannot steer the terminal.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace bfs {

// `text` as it may be printed. Each of these characters becomes one blank:
// - C0 controls (U+0000-U+001F: line feed, carriage return, escape, ...), DEL (U+007F) and C1
//   controls (U+0080-U+009F: NEL, CSI, ...), which add lines or start terminal commands;
// - the line and paragraph separators U+2028 and U+2029, which some readers take as line ends;
// - the bidirectional embeddings, overrides and isolates U+202A-U+202E and U+2066-U+2069,
//   which make a terminal show the rest of the line in another order than it is written.
// Each byte at which no valid UTF-8 sequence begins becomes U+FFFD, so the result is always
// UTF-8 (a terminal that reads bytes as Latin-1 would take some of them for C1 controls).
// Everything else is kept as it is.
std::string printable_text(std::string_view text);

// printable_text(text) cut to at most `longest` bytes, before a whole character, and ended by
// "..." when it was cut: a message from outside of bounded length.
std::string shortened_printable_text(std::string_view text, std::size_t longest);

}  // namespace bfs
