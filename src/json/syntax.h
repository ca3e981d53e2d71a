// The grammar check that a reply passes before anything of it is decoded.
#pragma once

#include <cstddef>
#include <string_view>

#include "expected.h"

namespace bfs {

// Deeper nesting of objects and arrays than this is malformed.
inline constexpr std::size_t kMaxJsonNesting = 10000;

// Succeeds when text is exactly one JSON value, with only space, tab, CR and LF as white space
// around and between its tokens, and at most kMaxJsonNesting objects and arrays nested. Strings
// may hold any bytes from 0x20 up (invalid UTF-8 is the string decoder's concern). An empty or
// cut-off text fails with "unexpected end of JSON input"; any other failure names the byte met,
// where it was met and what was expected there. Linear time, constant stack.
Status check_json_syntax(std::string_view text);

}  // namespace bfs
