// Conversion between UTF-8, used everywhere inside the program, and the UTF-16 of the Windows
// API. Neither direction fails: what cannot be converted becomes U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace bfs {

// Each byte at which no valid UTF-8 sequence begins (a stray continuation byte, a cut-off or
// overlong sequence, an encoded surrogate, a value above U+10FFFF) becomes one U+FFFD, and
// decoding goes on with the next byte.
std::u16string utf8_to_utf16(std::string_view utf8);

// Each lone surrogate becomes U+FFFD.
std::string utf16_to_utf8(std::u16string_view utf16);

}  // namespace bfs
