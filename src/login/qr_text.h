// A QR code as terminal text: half-block characters, two modules to a character cell, with
// the colours set explicitly, so it scans on a dark and on a light theme alike. No I/O.
#pragma once

#include <cstddef>
#include <string>

#include "login/qr_code.h"

namespace bfs {

// Light modules around the code on every side.
inline constexpr int kQuietZone = 2;

// The columns the text of `code` takes: one a module, quiet zone included.
std::size_t qr_text_columns(const QrMatrix& code);
// The lines it takes: two modules a line.
std::size_t qr_text_lines(const QrMatrix& code);

// One line per two rows of modules, each ended by a line feed. A line sets black on white
// (colours 16 and 231 of the 256, which themes leave as they are), draws the upper and lower
// module of each cell as " ", "▀", "▄" or "█" in black, and resets the colours before its line
// feed, so nothing of them is left on the terminal between lines or after the code.
std::string qr_text(const QrMatrix& code);

}  // namespace bfs
