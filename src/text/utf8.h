// UTF-8 sequences: where a valid one begins, and how to write a code point.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace bfs {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// UTF-16 surrogates, as code units or as the values of JSON \u escapes.
constexpr bool is_high_surrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
constexpr bool is_low_surrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

struct Utf8Char {
  char32_t code_point = 0;
  std::size_t length = 0;  // 0: no valid sequence begins at this byte
};

// The character whose sequence begins at text[pos] (pos < text.size()). Valid sequences are the
// shortest form of a scalar value: overlong forms, encoded surrogates and values above U+10FFFF
// have length 0, and so does a sequence cut short by the end of text or by a byte that does not
// continue it.
Utf8Char decode_utf8_at(std::string_view text, std::size_t pos);

// Appends the UTF-8 form of a scalar value (not a surrogate, at most U+10FFFF).
void append_utf8(std::string& out, char32_t code_point);

}  // namespace bfs
