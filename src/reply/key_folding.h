// Matching a JSON key to a record field's key without regard to case.
#pragma once

#include <string_view>

namespace bfs {

// Whether key (valid UTF-8) equals field_key (ASCII) under Unicode simple case folding. Besides
// the ASCII letters, exactly two code points fold into ASCII: U+017F LATIN SMALL LETTER LONG S
// folds to "s" and U+212A KELVIN SIGN to "k"; every other non-ASCII code point makes the keys
// differ. (U+0130 and U+0131, the dotted and dotless I, fold to "i" only under full or Turkic
// folding.)
bool equal_under_simple_folding(std::string_view key, std::string_view field_key);

}  // namespace bfs
