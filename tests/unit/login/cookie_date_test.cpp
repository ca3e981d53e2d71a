/*
 * Checks that cookie_date_seconds() turns the date texts found in cookies into seconds since 1970,
 * and gives nullopt for a text that is not a full, valid date. The function is called on its own,
 * once per row of a table.
 */
#include "login/cookie_date.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace bfs {
namespace {

TEST(CookieDateTest, DatesAsBrowsersReadThem) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> seconds;
  };
  // Two-digit years fall into two centuries: 70 is read as 1970, while 00 and 23 are 2000 and
  // 2023. Single digits are enough for day and time: 1:2:3 adds 3723 s to the 1'704'067'200 of 1
  // January 2024. The day must exist in its month and year, so 29 February passes in 2024 and not
  // in 2023.
  const Case cases[] = {
      {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
      {"Thu, 01 Jan 1970 00:00:01 GMT", 1},
      {"Tue, 14 Nov 2023 22:13:20 GMT", 1'700'000'000},
      {"Thu, 01 Jan 2037 00:00:00 GMT", 2'114'380'800},
      // The older forms: RFC 850 and asctime, two-digit years, any case, any order.
      {"Tuesday, 14-Nov-23 22:13:20 GMT", 1'700'000'000},
      {"Tue Nov 14 22:13:20 2023", 1'700'000'000},
      {"14 NOVEMBER 2023 22:13:20", 1'700'000'000},
      {"2023 nov 14 22:13:20", 1'700'000'000},  // "2023" is too long for a day
      {"Thu, 01 Jan 70 00:00:00 GMT", 0},
      {"Sat, 01 Jan 00 00:00:00 GMT", 946'684'800},
      {"Wed, 29 Feb 2024 00:00:00 GMT", 1'709'164'800},
      {"Mon, 1 Jan 2024 1:2:3 GMT", 1'704'070'923},
      // Not a date: a part missing or out of range.
      {"", std::nullopt},
      {"yesterday", std::nullopt},
      {"Thu, 01 Jan 1970 GMT", std::nullopt},
      {"Thu, Jan 1970 00:00:00 GMT", std::nullopt},
      {"Thu, 01 1970 00:00:00 GMT", std::nullopt},
      {"Thu, 01 Jan 00:00:00 GMT", std::nullopt},
      {"Thu, 32 Jan 1970 00:00:00 GMT", std::nullopt},
      {"Thu, 00 Jan 1970 00:00:00 GMT", std::nullopt},
      {"Fri, 29 Feb 2023 00:00:00 GMT", std::nullopt},
      {"Thu, 01 Jan 1970 24:00:00 GMT", std::nullopt},
      {"Thu, 01 Jan 1970 00:60:00 GMT", std::nullopt},
      {"Thu, 01 Jan 1600 00:00:00 GMT", std::nullopt},
      {"Thu, 001 Jan 1970 00:00:00 GMT", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cookie_date_seconds(c.text), c.seconds) << c.text;
  }
}

}  // namespace
}  // namespace bfs
