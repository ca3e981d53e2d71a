// The session cookies of a sign-in reply, taken from its Set-Cookie headers. No I/O.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "expected.h"

namespace bfs {

// The value that the Set-Cookie headers give the cookie `name` (case-sensitive), exactly as
// they give it (the text a browser shows: nothing is percent-decoded, quotes stay): the text
// after "name=" up to the first ";", trimmed of blanks. It must be a valid cookie value: one
// or more characters from "!" to "~" other than '"', ",", ";" and "\", optionally inside one
// pair of double quotes. A value that is missing, empty, invalid (a control character, a
// blank, a ";" inside quotes, ...) or set twice to different texts fails; the text never
// quotes the value.
Expected<std::string> cookie_value(const std::vector<std::string>& set_cookies,
                                   std::string_view name);

}  // namespace bfs
