/*
 * Rebuilds text character by character: each one is decoded, then copied, blanked or replaced.
 * Shortening works on that result, so it can rely on valid UTF-8.
 */
#include "text/printable.h"

#include <cstddef>

#include "text/utf8.h"

namespace bfs {
namespace {

bool shown_as_blank(char32_t c) {
  const bool c0_del_c1 = c < 0x20 || (c >= 0x7F && c <= 0x9F);
  const bool line_separator = c == 0x2028 || c == 0x2029;
  const bool bidirectional = (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
  return c0_del_c1 || line_separator || bidirectional;
}

}  // namespace

std::string printable_text(std::string_view text) {
  std::string printed;
  printed.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const Utf8Char c = decode_utf8_at(text, pos);
    if (c.length == 0) {
      append_utf8(printed, kReplacementCharacter);
      // Only one byte is passed over, so the byte after a broken lead is looked at afresh: C3 41
      // gives U+FFFD, then "A".
      ++pos;
    } else {
      if (shown_as_blank(c.code_point)) {
        printed += ' ';
      } else {
        printed.append(text.substr(pos, c.length));
      }
      pos += c.length;
    }
  }
  return printed;
}

// `longest` does not count the dots. With 4, "abcé" (5 bytes) has a continuation byte at index 4,
// so the cut moves back to 3: "abc...".
std::string shortened_printable_text(std::string_view text, std::size_t longest) {
  std::string shown = printable_text(text);
  if (shown.size() <= longest) return shown;
  // printable_text gives valid UTF-8: a character begins at any byte that continues none.
  std::size_t cut = longest;
  while (cut > 0 && (static_cast<unsigned char>(shown[cut]) & 0xC0) == 0x80) --cut;
  shown.resize(cut);
  return shown + "...";
}

}  // namespace bfs
