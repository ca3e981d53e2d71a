#include "progress/terminal_text.h"

#include <gtest/gtest.h>

namespace bfs {
namespace {

TEST(TerminalTextTest, ColumnWidth) {
  struct Case {
    char32_t c;
    int width;
  };
  const Case cases[] = {
      {U'a', 1},   {U'~', 1},   {U'é', 1},   {U'…', 1},                 // ambiguous width: narrow
      {U'Ж', 1},   {U'ｱ', 1},   {U'｡', 1},                              // halfwidth forms
      {U'猫', 2},  {U'あ', 2},  {U'ア', 2},  {U'한', 2},   {U'Ａ', 2},  // fullwidth
      {U'　', 2},  {U'〾', 2},  {U'〿', 1},                              // the ends of a range
      {U'😀', 2},   {U'🚀', 2},   {U'⌚', 2},   {0x20000, 2}, {0x3FFFD, 2},  {0x0301, 0},
      {0x3099, 0}, {0x200B, 0}, {0xFE0F, 0}, {0xE0100, 0}, {0x10FFFF, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(column_width(c.c), c.width) << "U+" << std::hex << static_cast<unsigned>(c.c);
  }
}

TEST(TerminalTextTest, TextColumns) {
  struct Case {
    std::string_view text;
    std::size_t columns;
  };
  const Case cases[] = {
      {"", 0},       {"cat.png", 7},   {"猫.png", 6},
      {"猫猫猫", 6}, {"e\xcc\x81", 1},                         // e + combining acute
      {"ｶﾞ", 2},     {"が", 2},        {"か\xe3\x82\x99", 2},  // か + combining voiced mark
      {"😀x", 3},
  };
  for (const Case& c : cases) EXPECT_EQ(text_columns(c.text), c.columns) << c.text;
}

TEST(TerminalTextTest, FitColumns) {
  struct Case {
    std::string_view text;
    std::size_t columns;
    std::string_view fitted;
  };
  const Case cases[] = {
      {"cat.png", 7, "cat.png"},
      {"cat.png", 100, "cat.png"},
      {"", 0, ""},
      // Cut in the middle; the beginning gets the odd column.
      {"abcdefghij.png", 10, "abcd...png"},
      {"abcdefghij.png", 13, "abcde...j.png"},
      {"abcdefghij.png", 5, "a...g"},
      {"abcdefghij.png", 4, ""},  // no room for a character on each side
      {"abcdefghij.png", 0, ""},
      // Wide characters: never half of one; a column may stay unused.
      {"猫猫猫猫猫猫.png", 10, "猫猫...png"},
      {"猫猫猫猫猫猫猫猫", 9, "猫...猫"},
      {"猫猫猫猫猫猫猫猫", 10, "猫猫...猫"},
      {"猫猫猫猫猫猫猫猫", 6, "猫..."},
      {"猫猫猫猫猫猫猫猫", 5, ""},  // "..." alone
      // A combining mark stays with its base, and never begins the end part.
      {"ab\xcc\x81"
       "cdefgh",
       7, "ab\xcc\x81...gh"},
      {"abcdefx\xcc\x81yz", 7, "ab...yz"},
  };
  for (const Case& c : cases) {
    std::string fitted = fit_columns(c.text, c.columns);
    EXPECT_EQ(fitted, c.fitted) << c.text << " in " << c.columns;
    EXPECT_LE(text_columns(fitted), c.columns) << c.text << " in " << c.columns;
  }
}

}  // namespace
}  // namespace bfs
