/*
 * Converts in one pass each way, putting U+FFFD where the input is malformed and reading on behind
 * it.
 */
#include "platform/utf16.h"

#include <cstddef>

#include "text/utf8.h"

namespace bfs {
namespace {

void append_utf16(std::u16string& out, char32_t code_point) {
  if (code_point < 0x10000) {
    out += static_cast<char16_t>(code_point);
  } else {
    // U+1F600 leaves 0xF600: its upper ten bits, 0x3D, give 0xD83D and its lower ten, 0x200, give
    // 0xDE00.
    code_point -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (code_point >> 10));
    out += static_cast<char16_t>(0xDC00 + (code_point & 0x3FF));
  }
}

}  // namespace

std::u16string utf8_to_utf16(std::string_view utf8) {
  std::u16string out;
  // Enough for any input: no UTF-8 sequence gives more units than it has bytes.
  out.reserve(utf8.size());
  for (std::size_t pos = 0; pos < utf8.size();) {
    Utf8Char decoded = decode_utf8_at(utf8, pos);
    // Length 0 marks an invalid sequence; stepping one byte keeps the loop moving.
    if (decoded.length == 0) {
      out += static_cast<char16_t>(kReplacementCharacter);
      ++pos;
    } else {
      append_utf16(out, decoded.code_point);
      pos += decoded.length;
    }
  }
  return out;
}

std::string utf16_to_utf8(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    char16_t unit = utf16[i];
    // A high surrogate at the very end has no partner to read and falls through to the replacement
    // below.
    if (is_high_surrogate(unit) && i + 1 < utf16.size() && is_low_surrogate(utf16[i + 1])) {
      char32_t high = unit - 0xD800u;
      char32_t low = utf16[++i] - 0xDC00u;
      append_utf8(out, 0x10000 + (high << 10) + low);
    } else if (is_high_surrogate(unit) || is_low_surrogate(unit)) {
      append_utf8(out, kReplacementCharacter);
    } else {
      append_utf8(out, unit);
    }
  }
  return out;
}

}  // namespace bfs
