// The date of a Set-Cookie "Expires" attribute, read as browsers read it (RFC 6265, 5.1.1):
// "Thu, 01 Jan 1970 00:00:00 GMT" and the older forms alike. No I/O.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace bfs {

// Seconds since 1970-01-01 00:00:00 UTC, or nothing when the text is no date: it needs a time
// (h:m:s), a day of the month, a month (its first three letters, any case) and a year (two
// digits are 1970-2069), in any order among other words, each of them valid.
std::optional<std::int64_t> cookie_date_seconds(std::string_view text);

}  // namespace bfs
