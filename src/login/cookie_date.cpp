/*
 * Turns the text of a cookie's expiry date into seconds since 1970. The text is cut at delimiters
 * into tokens, and each token is offered in turn to the time, the day, the month and the year,
 * going to the first part still missing that it fits. Words that fit none, such as "Thu" or "GMT",
 * are passed over. Ranges are checked only once all parts are found, and the date is then turned
 * into a day count.
 */
#include "login/cookie_date.h"

#include <array>
#include <cstddef>

#include "text/ascii.h"

namespace bfs {
namespace {

// The colon (0x3A) is left out so that "10:20:30" stays one token, while "-" is in, so "01-Jan-70"
// gives three. The cast keeps bytes from 0x80 up out of the ranges.
bool is_delimiter(char c) {
  auto byte = static_cast<unsigned char>(c);
  return byte == 0x09 || (byte >= 0x20 && byte <= 0x2F) || (byte >= 0x3B && byte <= 0x40) ||
         (byte >= 0x5B && byte <= 0x60) || (byte >= 0x7B && byte <= 0x7E);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// `min` to `max` digits at the start of `token`, then its end or a character that is no digit.
std::optional<int> leading_number(std::string_view token, std::size_t min, std::size_t max,
                                  std::size_t& used) {
  std::size_t digits = 0;
  int value = 0;
  while (digits < token.size() && is_digit(token[digits])) {
    // Too long a run fails instead of being cut: with max 2, "1970" is no day and stays free for
    // the year. It also keeps value within max digits, so it can't overflow.
    if (++digits > max) return std::nullopt;
    value = value * 10 + (token[digits - 1] - '0');
  }
  if (digits < min) return std::nullopt;
  used = digits;
  return value;
}

std::optional<int> number_token(std::string_view token, std::size_t min, std::size_t max) {
  std::size_t used = 0;
  return leading_number(token, min, max, used);
}

// hh:mm:ss, each one or two digits, then the end or a character that is no digit.
bool read_time(std::string_view token, int& hour, int& minute, int& second) {
  // A token that fails halfway may already have written some parts; the next token that succeeds
  // overwrites all three.
  int* parts[3] = {&hour, &minute, &second};
  for (int i = 0; i < 3; ++i) {
    std::size_t used = 0;
    std::optional<int> value = leading_number(token, 1, 2, used);
    if (!value) return false;
    *parts[i] = *value;
    token.remove_prefix(used);
    if (i < 2) {
      if (!token.starts_with(':')) return false;
      token.remove_prefix(1);
    }
  }
  return true;
}

std::optional<int> month_of(std::string_view token) {
  static constexpr std::array<std::string_view, 12> kMonths = {
      "jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
  if (token.size() < 3) return std::nullopt;
  char start[3];
  for (int i = 0; i < 3; ++i) {
    start[i] = to_lower_ascii(token[static_cast<std::size_t>(i)]);
  }
  for (std::size_t i = 0; i < kMonths.size(); ++i) {
    if (kMonths[i] == std::string_view(start, 3)) return static_cast<int>(i) + 1;
  }
  return std::nullopt;
}

bool leap(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(std::int64_t year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && leap(year) ? 29 : kDays[month - 1];
}

// Days from 1970-01-01 to the date (proleptic Gregorian calendar).
std::int64_t days_since_epoch(std::int64_t year, int month, int day) {
  // The year is counted from March, so a leap day falls at its end: March is month 0, January 10.
  // For 1970-01-01 the year becomes 1969, era 4, year_of_era 369 and day_of_year 306; 584388 +
  // 135080 - 719468 = 0.
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t year_of_era = year - era * 400;
  const std::int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t day_of_era =
      year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

}  // namespace

std::optional<std::int64_t> cookie_date_seconds(std::string_view text) {
  std::optional<int> day, month, year;
  bool found_time = false;
  int hour = 0, minute = 0, second = 0;
  while (!text.empty()) {
    while (!text.empty() && is_delimiter(text.front())) text.remove_prefix(1);
    std::size_t end = 0;
    while (end < text.size() && !is_delimiter(text[end])) ++end;
    const std::string_view token = text.substr(0, end);
    text.remove_prefix(end);
    if (token.empty()) continue;
    // The first token that fits each part is taken for it, in this order.
    if (!found_time && read_time(token, hour, minute, second)) {
      found_time = true;
      continue;
    }
    // The day comes before the year, so in "06 Nov 94" the 06 is the day and 94, with the day
    // taken, becomes the year.
    if (!day && (day = number_token(token, 1, 2))) continue;
    if (!month && (month = month_of(token))) continue;
    if (!year) year = number_token(token, 2, 4);
  }
  if (!found_time || !day || !month || !year) return std::nullopt;
  std::int64_t full_year = *year;
  if (full_year >= 70 && full_year <= 99) full_year += 1900;
  if (full_year >= 0 && full_year <= 69) full_year += 2000;
  // The month is 1 to 12 by now, as month_of gives nothing else, so the table lookup stays in
  // bounds.
  if (full_year < 1601 || hour > 23 || minute > 59 || second > 59 || *day < 1 ||
      *day > days_in_month(full_year, *month)) {
    return std::nullopt;
  }
  return days_since_epoch(full_year, *month, *day) * 86400 + hour * 3600 + minute * 60 + second;
}

}  // namespace bfs
