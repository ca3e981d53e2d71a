// Text as a terminal shows it: the columns a character takes, and a file name made safe and
// short enough for one line of a given width.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace bfs {

// Columns a character takes on a terminal: 2 for East Asian wide and fullwidth characters
// (CJK ideographs, kana, Hangul, most emoji), 0 for combining marks and zero-width
// characters, 1 for the rest.
int column_width(char32_t c);

// The bytes with every control character (C0, DEL, C1, line and paragraph separators,
// bidirectional overrides) and every byte outside a valid UTF-8 sequence replaced by '?': a
// file name must not move the cursor, change colours or reorder the line.
std::string printable_text(std::string_view bytes);

// The columns that printable text takes.
std::size_t text_columns(std::string_view printable);

// Printable text within `columns`: whole when it fits, else its beginning and its end joined by
// "..." (the end keeps the extension in sight). "" when it does not fit and `columns` leaves
// no room for "..." and some of the text.
std::string fit_columns(std::string_view printable, std::size_t columns);

}  // namespace bfs
