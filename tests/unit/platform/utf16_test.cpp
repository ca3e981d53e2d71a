/*
 * Checks the conversions between UTF-8 and UTF-16 with two tables, one for each direction, and a
 * sweep over the code points. The tables hold the malformed input, which is replaced by U+FFFD and
 * so cannot come back as it was. The sweep takes valid input alone, where a conversion there and
 * back must lose nothing.
 */
#include "platform/utf16.h"

#include <gtest/gtest.h>

#include <string>

namespace bfs {
namespace {

struct Utf8Case {
  std::string_view utf8;
  std::u16string_view utf16;
};

using namespace std::string_view_literals;

// The sv suffix takes the length from the literal, so the row with a NUL in the middle is compared
// whole. Some literals are split because a hex escape takes every hex digit after it: "\xBFb"
// would be read as one escape.
const Utf8Case kUtf8Cases[] = {
    {""sv, u""sv},
    {"token=x"sv, u"token=x"sv},
    {"a\0b"sv, u"a\0b"sv},
    // Each length of sequence, at both ends of its range.
    {"\x7F"sv, u"\u007F"sv},
    {"\xC2\x80"sv, u"\u0080"sv},
    {"\xDF\xBF"sv, u"\u07FF"sv},
    {"\xE0\xA0\x80"sv, u"\u0800"sv},
    {"\xE7\x8C\xAB.png"sv, u"\u732B.png"sv},
    {"\xED\x9F\xBF"sv, u"\uD7FF"sv},
    {"\xEE\x80\x80"sv, u"\uE000"sv},
    {"\xEF\xBF\xBF"sv, u"\uFFFF"sv},
    {"\xF0\x90\x80\x80"sv, u"\U00010000"sv},
    {"\xF0\x9F\x98\x80"sv, u"\U0001F600"sv},
    {"\xF4\x8F\xBF\xBF"sv, u"\U0010FFFF"sv},
    // One U+FFFD for each byte at which no valid sequence begins.
    {"\x80"sv, u"\uFFFD"sv},
    {"a\xBF"
     "b"sv,
     u"a\uFFFDb"sv},
    {"\xC3"sv, u"\uFFFD"sv},
    {"\xE7\x8C"sv, u"\uFFFD\uFFFD"sv},
    {"\xE7\x8C"
     "A"sv,
     u"\uFFFD\uFFFDA"sv},
    {"\xF0\x9F\x98"
     "\xE7\x8C\xAB"sv,
     u"\uFFFD\uFFFD\uFFFD\u732B"sv},
    {"\xC0\xAF"sv, u"\uFFFD\uFFFD"sv},                      // overlong "/"
    {"\xC1\xBF"sv, u"\uFFFD\uFFFD"sv},                      // overlong
    {"\xE0\x9F\xBF"sv, u"\uFFFD\uFFFD\uFFFD"sv},            // overlong below U+0800
    {"\xF0\x8F\xBF\xBF"sv, u"\uFFFD\uFFFD\uFFFD\uFFFD"sv},  // overlong below U+10000
    {"\xED\xA0\x80"sv, u"\uFFFD\uFFFD\uFFFD"sv},            // an encoded surrogate
    {"\xED\xBF\xBF"sv, u"\uFFFD\uFFFD\uFFFD"sv},
    {"\xF4\x90\x80\x80"sv, u"\uFFFD\uFFFD\uFFFD\uFFFD"sv},  // above U+10FFFF
    {"\xF5\x80\x80\x80"sv, u"\uFFFD\uFFFD\uFFFD\uFFFD"sv},
    {"\xFE\xFF"sv, u"\uFFFD\uFFFD"sv},
    {"\xE7"
     "a\x8C\xAB"sv,
     u"\uFFFDa\uFFFD\uFFFD"sv},  // a continuation byte that is not one
};

// PrintToString quotes and escapes the row, so a failure with a NUL or broken bytes can still be
// read.
TEST(Utf16Test, FromUtf8ReplacesEachInvalidByte) {
  for (const Utf8Case& c : kUtf8Cases) {
    EXPECT_EQ(utf8_to_utf16(c.utf8), c.utf16) << "UTF-8 row: " << ::testing::PrintToString(c.utf8);
  }
}

struct Utf16Case {
  std::u16string_view utf16;
  std::string_view utf8;
};

const Utf16Case kUtf16Cases[] = {
    {u""sv, ""sv},
    {u"a\u732B"sv, "a\xE7\x8C\xAB"sv},
    {u"\U0001F600"sv, "\xF0\x9F\x98\x80"sv},
    {u"\uFFFF"sv, "\xEF\xBF\xBF"sv},
    // Lone surrogates become U+FFFD; a pair out of order is two lone ones.
    {u"\xD83D"sv, "\xEF\xBF\xBD"sv},
    {u"\xDE00"sv, "\xEF\xBF\xBD"sv},
    {u"\xD83D"
     u"a"sv,
     "\xEF\xBF\xBD"
     "a"sv},
    {u"\xDE00\xD83D"sv, "\xEF\xBF\xBD\xEF\xBF\xBD"sv},
    {u"\xD83D\xD83D\xDE00"sv, "\xEF\xBF\xBD\xF0\x9F\x98\x80"sv},
};

TEST(Utf16Test, ToUtf8ReplacesLoneSurrogates) {
  for (const Utf16Case& c : kUtf16Cases) {
    EXPECT_EQ(utf16_to_utf8(c.utf16), c.utf8)
        << "UTF-16 row: " << ::testing::PrintToString(c.utf16);
  }
}

TEST(Utf16Test, EveryScalarValueSurvivesTheRoundTrip) {
  int failures = 0;
  // Stops after five failures, or a broken converter would report over a million code points.
  for (char32_t code_point = 0; code_point <= 0x10FFFF && failures < 5; ++code_point) {
    // Surrogates are no scalar values: alone, they would come back as U+FFFD.
    if (code_point >= 0xD800 && code_point <= 0xDFFF) continue;
    // Builds the expected UTF-16 without the code under test. U+1F600 less 0x10000 is 0xF600; its
    // upper bits give 0xD800 + 0x3D = 0xD83D, its low ten bits 0xDC00 + 0x200 = 0xDE00. The low
    // half needs no subtraction, as 0x10000 has no bits there.
    std::u16string utf16 =
        code_point < 0x10000
            ? std::u16string(1, static_cast<char16_t>(code_point))
            : std::u16string{static_cast<char16_t>(0xD800 + ((code_point - 0x10000) >> 10)),
                             static_cast<char16_t>(0xDC00 + (code_point & 0x3FF))};
    std::string utf8 = utf16_to_utf8(utf16);
    // The length is checked as well because two matching mistakes could survive the round trip,
    // such as a pair written as two sequences of three bytes instead of one of four.
    std::size_t expected_length = code_point < 0x80      ? 1
                                  : code_point < 0x800   ? 2
                                  : code_point < 0x10000 ? 3
                                                         : 4;
    if (utf8.size() != expected_length || utf8_to_utf16(utf8) != utf16) {
      ADD_FAILURE() << "code point U+" << std::hex << static_cast<unsigned long>(code_point);
      ++failures;
    }
  }
}

}  // namespace
}  // namespace bfs
