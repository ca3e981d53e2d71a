// The session cookies of a sign-in reply, taken from its Set-Cookie headers as a browser takes
// them. No I/O.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "expected.h"

namespace bfs {

// Where a reply came from, and when: what decides which of its cookies count.
struct CookieOrigin {
  std::string_view host;  // the host that sent the reply, lower case
  bool https = false;     // it came over HTTPS
  std::int64_t now = 0;   // seconds since 1970-01-01 UTC
};

// The value that the reply's Set-Cookie headers, in order, leave the cookie `name` with
// (case-sensitive), as a browser would keep it:
// - cookies count only from an HTTPS reply;
// - a header whose Domain does not domain-match the host (the host itself, or a domain that
//   ends it after a "."; no domain of an IP address) is ignored, and so is one whose Domain
//   is a single label other than the host ("com");
// - Max-Age 0 or less, or (without a Max-Age, which comes first) an Expires date that is not
//   after `now`, deletes the cookie: a value set before it is gone;
// - any other header sets it: the text after the first "=" up to the first ";", trimmed of
//   blanks, exactly as given (nothing is percent-decoded, quotes stay). It must be a valid
//   cookie value: one or more characters from "!" to "~" other than '"', ",", ";" and "\",
//   optionally inside one pair of double quotes.
// A cookie that is missing in the end, an invalid value (a control character, a blank, a ";"
// inside quotes, ...) or two different values set without a deletion between fail; the text
// never quotes the value.
Expected<std::string> cookie_value(const std::vector<std::string>& set_cookies,
                                   std::string_view name, const CookieOrigin& origin);

}  // namespace bfs
