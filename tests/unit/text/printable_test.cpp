#include "text/printable.h"

#include <gtest/gtest.h>

#include <string>

namespace bfs {
namespace {

TEST(PrintableTextTest, OneBlankForEachCharacterThatCouldBreakTheLine) {
  struct Case {
    std::string text, printed;
  };
  const Case cases[] = {
      // Text stays as it is.
      {"", ""},
      {"cat.png", "cat.png"},
      {"猫 ü 😀.png", "猫 ü 😀.png"},
      {"http://i0.hdslb.com/bfs/a.png", "http://i0.hdslb.com/bfs/a.png"},
      {"\xc2\xa0\xc3\x80 \xef\xbf\xbd ~ !", "\xc2\xa0\xc3\x80 \xef\xbf\xbd ~ !"},
      // C0: line ends, escape sequences, tab, NUL, backspace, bell.
      {"a\nb", "a b"},
      {"a\r\nb", "a  b"},
      {"\x1b[31mred\x1b[0m", " [31mred [0m"},
      {"\x1b]0;title\x07name", " ]0;title name"},
      {"a\tb\bc", "a b c"},
      {std::string("a\0b", 3), "a b"},
      {"\x01\x1f", "  "},
      // DEL, and C1 from U+0080 to U+009F (NEL U+0085 and CSI U+009B between).
      {"a\x7f", "a "},
      {"\xc2\x80|\xc2\x85|\xc2\x9b|\xc2\x9f", " | | | "},
      // Line and paragraph separators.
      {"a\xe2\x80\xa8z\xe2\x80\xa9", "a z "},
      // Bidirectional embeddings and overrides (U+202A-U+202E) and isolates (U+2066-U+2069),
      // and their neighbours, which stay.
      {"\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad\xe2\x80\xae", "     "},
      {"gnp.\xe2\x80\xae"
       "exe",
       "gnp. exe"},
      {"\xe2\x81\xa6x\xe2\x81\xa7y\xe2\x81\xa8z\xe2\x81\xa9", " x y z "},
      {"\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa",
       "\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa"},
      // Bytes where no valid UTF-8 sequence begins: U+FFFD each.
      {"\xff\xfe.png", "\xef\xbf\xbd\xef\xbf\xbd.png"},
      {"\xc2", "\xef\xbf\xbd"},
      {"\x9b"
       "2J",
       "\xef\xbf\xbd"
       "2J"},                                      // a raw C1 byte, as Latin-1 reads it
      {"a\xe7\x8c", "a\xef\xbf\xbd\xef\xbf\xbd"},  // cut short
      {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},    // overlong '/'
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // an encoded surrogate
      {"\xc2\x7f", "\xef\xbf\xbd "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(printable_text(c.text), c.printed) << ::testing::PrintToString(c.text);
  }
}

TEST(PrintableTextTest, PrintedTextIsPrintedAgainUnchanged) {
  for (std::string text : {"a\nb\xe2\x80\xae\xff", "\x1b[2J\xc2\x9b", "猫.png"}) {
    const std::string printed = printable_text(text);
    EXPECT_EQ(printable_text(printed), printed) << ::testing::PrintToString(text);
  }
}

TEST(PrintableTextTest, ShortenedBeforeAWholeCharacter) {
  struct Case {
    std::string text;
    std::size_t longest;
    std::string shown;
  };
  const Case cases[] = {
      {"abc", 3, "abc"},
      {"abcd", 3, "abc..."},
      {"", 0, ""},
      // "猫" is three bytes: never cut inside it.
      {"ab猫", 3, "ab..."},
      {"ab猫", 4, "ab..."},
      {"ab猫", 5, "ab猫"},
      {"ab猫猫", 7, "ab猫..."},
      // Printable first, then cut: a line feed is a blank, a stray byte three bytes of U+FFFD.
      {"a\nbc", 3, "a b..."},
      {"a\xff"
       "b",
       2, "a..."},
      {"a\xff"
       "b",
       4, "a\xef\xbf\xbd..."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shortened_printable_text(c.text, c.longest), c.shown)
        << ::testing::PrintToString(c.text) << " " << c.longest;
  }
}

}  // namespace
}  // namespace bfs
