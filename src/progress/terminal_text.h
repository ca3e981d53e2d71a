// Text as a terminal shows it: the columns a character takes, and a name short enough for one
// line of a given width.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace bfs {

// Columns a character takes on a terminal: 2 for East Asian wide and fullwidth characters
// (CJK ideographs, kana, Hangul, most emoji), 0 for combining marks and zero-width
// characters, 1 for the rest.
int column_width(char32_t c);

// The columns that printable text (text/printable.h) takes.
std::size_t text_columns(std::string_view printable);

// Printable text within `columns`: whole when it fits, else its beginning and its end joined by
// "..." (the end keeps the extension in sight). "" when it does not fit and `columns` leaves
// no room for "..." and some of the text.
std::string fit_columns(std::string_view printable, std::size_t columns);

}  // namespace bfs
