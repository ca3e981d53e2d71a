/*
 * Checks the text of the progress line from its parts up: sizes, rates and percentages first, then
 * the whole line fitted to a number of columns. Widths are counted in terminal columns, not bytes,
 * so wide and combining characters appear among the names. The last test drops exact texts and
 * checks only the width limit over many widths.
 */
#include "progress/progress_line.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "progress/terminal_text.h"

namespace bfs {
namespace {

constexpr std::uint64_t kKiB = 1024, kMiB = 1024 * kKiB, kGiB = 1024 * kMiB;
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

TEST(ProgressLineTest, FormatSize) {
  struct Case {
    std::uint64_t bytes;
    const char* text;
  };
  // Three digits are shown and the rest is cut off, not rounded; the unit changes at 1024, so 1023
  // KiB keeps four digits. The rows near kMax need exact arithmetic: as a double, kMax / 2 becomes
  // 2^63 and would show as 8.00 EiB.
  const Case cases[] = {
      {0, "0 B"},
      {1, "1 B"},
      {1023, "1023 B"},
      {kKiB, "1.00 KiB"},
      {1535, "1.49 KiB"},  // rounded down
      {1536, "1.50 KiB"},
      {10 * kKiB - 1, "9.99 KiB"},
      {10 * kKiB, "10.0 KiB"},
      {100 * kKiB - 1, "99.9 KiB"},
      {100 * kKiB, "100 KiB"},
      {kMiB - 1, "1023 KiB"},
      {kMiB, "1.00 MiB"},
      {20 * kMiB, "20.0 MiB"},
      {13'003'000, "12.4 MiB"},
      {13'002'342, "12.3 MiB"},  // 12.39999
      {kGiB, "1.00 GiB"},
      {5 * kGiB / 2, "2.50 GiB"},
      {kMax, "15.9 EiB"},
      {kMax / 2, "7.99 EiB"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_size(c.bytes), c.text) << c.bytes;
}

TEST(ProgressLineTest, FormatRate) {
  // 3'250'585 bytes are 3.0999 MiB, so a rate is rounded down like a size.
  EXPECT_EQ(format_rate(0), "0 B/s");
  EXPECT_EQ(format_rate(3'250'585), "3.09 MiB/s");
}

TEST(ProgressLineTest, PercentOf) {
  struct Case {
    std::uint64_t sent, total;
    int percent;
  };
  // More sent than the total stays at 100, and an empty total counts as done. With the kMax rows,
  // sent * 100 would overflow 64 bits.
  const Case cases[] = {
      {0, 100, 0},     {1, 100, 1}, {99, 100, 99},        {100, 100, 100},
      {999, 1000, 99},  // 100 only when all is sent
      {200, 100, 100}, {0, 0, 100}, {kMax - 1, kMax, 99}, {kMax / 2, kMax, 49},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(percent_of(c.sent, c.total), c.percent) << c.sent << " of " << c.total;
  }
}

TEST(ProgressLineTest, Layout) {
  // The figures of these cases take 37 columns.
  const ProgressFigures big{"cat.png", 13'003'000, 20 * kMiB, 3'250'585};
  // The sent size is padded to 8 columns, the percentage to 4 and the rate to 10, so the figures
  // keep their width while an upload runs. The total is not padded: "1000 B" in place of "20.0
  // MiB" makes them 35 columns wide.
  const std::string stats = "12.4 MiB / 20.0 MiB   62%  3.09 MiB/s";
  ASSERT_EQ(stats.size(), 37u);
  auto named = [&](std::string_view name) {
    ProgressFigures f = big;
    f.image_name = name;
    return f;
  };
  struct Case {
    ProgressFigures figures;
    std::size_t columns;
    std::string line;
  };
  // The name gets what is left after the figures and two blanks: 50 - 37 - 2 = 11 columns, which
  // "a-ve....png" fills. At 44 columns 5 are left, enough for "c...g"; at 43 only 4 are, and the
  // name goes.
  const Case cases[] = {
      {big, 79, "cat.png  " + stats},
      {big, 46, "cat.png  " + stats},  // exactly
      {{"a.png", 512, 1000, 0}, 79, "a.png     512 B / 1000 B   51%       0 B/s"},
      {{"a.png", 1000, 1000, 1'500'000}, 79, "a.png    1000 B / 1000 B  100%  1.43 MiB/s"},
      // A long name is cut in the middle to the room the figures leave.
      {named("a-very-long-image-name.png"), 50, "a-ve....png  " + stats},
      {named("猫猫猫猫猫猫猫猫.png"), 50, "猫猫....png  " + stats},
      {named("猫猫猫猫猫猫猫猫.png"), 51, "猫猫....png  " + stats},  // no half of a cat
      {named("猫猫猫猫猫猫猫猫.png"), 80, "猫猫猫猫猫猫猫猫.png  " + stats},
      // Too narrow for a name: the figures alone, cut at the end when even they do not fit.
      {big, 44, "c...g  " + stats},
      {big, 43, stats},
      {big, 37, stats},
      {big, 20, "12.4 MiB / 20.0 MiB "},
      {big, 0, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(progress_line(c.figures, c.columns), c.line)
        << c.figures.image_name << " in " << c.columns;
  }
}

TEST(ProgressLineTest, NeverWiderThanTheColumns) {
  // Bytes, characters and columns differ here: a combining accent takes no column of its own, a
  // cat or an emoji takes two. The empty name leaves only the figures.
  const char* names[] = {"cat.png", "猫猫猫猫猫猫猫猫猫猫猫猫猫猫猫.png",
                         "e\xcc\x81"
                         "e\xcc\x81"
                         "e.jpg",
                         "😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀.gif", ""};
  for (const char* name : names) {
    for (std::size_t columns = 0; columns <= 120; ++columns) {
      std::string line = progress_line({name, 5 * kMiB, 7 * kGiB, 999 * kKiB}, columns);
      EXPECT_LE(text_columns(line), columns) << name << " in " << columns;
    }
  }
}

}  // namespace
}  // namespace bfs
