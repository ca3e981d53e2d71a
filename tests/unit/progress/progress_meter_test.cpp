/*
 * Runs the meter that decides when a progress line is drawn and which bytes put it on the terminal
 * or erase it. An upload goes from begin, through due and draw as bytes are sent, to end, which
 * gives the bytes that remove the line. Most of this is checked by a table of scripted steps, each
 * with its own time, so no test has to wait. Two further tests cover unprintable names with narrow
 * terminals, and the width reported for the line on show.
 */
#include "progress/progress_meter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace bfs {
namespace {

using std::chrono::milliseconds;

// One call on the meter and what it must give.
struct Step {
  // The kind says which meter call is made and which of the fields below count; the others keep
  // their defaults.
  enum Kind { kBegin, kDue, kDraw, kEnd } kind;
  long at_ms;                // time since the start of the case
  std::uint64_t sent = 0;    // for kBegin: the total
  bool due = false;          // for kDue
  std::string bytes = "";    // for kDraw and kEnd
  std::size_t columns = 80;  // for kDraw
};

// The total travels in the field `sent`, which the script hands to the meter's begin.
Step begin(long at_ms, std::uint64_t total) { return {Step::kBegin, at_ms, total}; }
Step due(long at_ms, std::uint64_t sent, bool expected) {
  return {Step::kDue, at_ms, sent, expected};
}
Step draw(long at_ms, std::uint64_t sent, std::string bytes) {
  return {Step::kDraw, at_ms, sent, false, std::move(bytes)};
}
Step draw_in(std::size_t columns, long at_ms, std::uint64_t sent, std::string bytes) {
  return {Step::kDraw, at_ms, sent, false, std::move(bytes), columns};
}
// The time is 0 because the meter's end takes none.
Step end(std::string bytes) { return {Step::kEnd, 0, 0, false, std::move(bytes)}; }

struct Case {
  const char* name;
  LineErase erase;
  std::vector<Step> steps;
};

// Joined with append: GCC 12 warns wrongly about "literal" + std::string (-Wrestrict).
std::string joined(std::initializer_list<std::string_view> parts) {
  std::string text;
  for (std::string_view part : parts) text.append(part);
  return text;
}
// The escape sequence clears from the cursor to the end of the line, so a shorter line leaves
// nothing of a longer one and needs no padding.
std::string ansi(std::string_view line) { return joined({"\r", line, "\x1b[K"}); }

// Lines of an image "a.png" of 1000 bytes, 80 columns.
const std::string kHalfAfterOneSecond = "a.png     500 B / 1000 B   50%     500 B/s";
// 1000 bytes in two seconds give the same 500 B/s as 500 bytes in one.
const std::string kAllAfterTwoSeconds = "a.png    1000 B / 1000 B  100%     500 B/s";

// Asking whether a draw is due changes nothing; a draw starts the next 100 ms. So the slow upload
// is due at 500 and again at 1000, but after the draw at 1000 not before 1100. In the blanks case
// the old line has 42 columns and the new one 29, hence 13 blanks; the end then blanks only 29, as
// the rest is already clear. An end with nothing drawn gives no bytes, even if a draw was due.
const Case kCases[] = {
    {"quick upload never shows",
     LineErase::kAnsi,
     {begin(0, 1000), due(100, 500, false), due(499, 999, false), due(600, 1000, false),
      due(5000, 1000, false), end("")}},
    {"slow upload shows after half a second, at most ten times a second",
     LineErase::kAnsi,
     {begin(0, 1000), due(499, 100, false), due(500, 100, true), due(1000, 500, true),
      draw(1000, 500, ansi(kHalfAfterOneSecond)), due(1050, 600, false), due(1099, 600, false),
      due(1100, 600, true), end("\r\x1b[K")}},
    {"stalled upload keeps redrawing (the rate falls)",
     LineErase::kAnsi,
     {begin(0, 1000), draw(1000, 500, ansi(kHalfAfterOneSecond)), due(1100, 500, true)}},
    {"all sent: drawn once more, then quiet while the reply is awaited",
     LineErase::kAnsi,
     {begin(0, 1000), draw(1000, 500, ansi(kHalfAfterOneSecond)), due(2000, 1000, true),
      draw(2000, 1000, ansi(kAllAfterTwoSeconds)), due(2100, 1000, false), due(9000, 1000, false),
      end("\r\x1b[K")}},
    {"blanks over what a longer line left, and over the whole line at the end",
     LineErase::kBlanks,
     {begin(0, 1000), draw(1000, 500, joined({"\r", kHalfAfterOneSecond})),
      // The terminal got narrower: 29 columns of figures, then 13 blanks over the old line.
      draw_in(30, 2000, 5, joined({"\r", "     5 B / 1000 B    0%      ", std::string(13, ' ')})),
      end(joined({"\r", std::string(29, ' '), "\r"}))}},
    {"nothing outside an upload",
     LineErase::kAnsi,
     {due(1000, 1, false), draw(1000, 1, ""), end(""), begin(0, 1000),
      draw(1000, 500, ansi(kHalfAfterOneSecond)), end("\r\x1b[K"), due(2000, 600, false), end("")}},
    {"the next image starts its own quiet time",
     LineErase::kAnsi,
     {begin(0, 1000), draw(1000, 500, ansi(kHalfAfterOneSecond)), end("\r\x1b[K"),
      begin(3000, 1000), due(3100, 10, false), due(3499, 10, false), due(3500, 10, true), end("")}},
};

TEST(ProgressMeterTest, Script) {
  const ProgressMeter::Clock::time_point start =
      ProgressMeter::Clock::time_point{} + std::chrono::hours(1);
  for (const Case& c : kCases) {
    // One meter serves all steps of a case, so each step depends on those before it, and a wrong
    // step can make later ones fail too.
    ProgressMeter meter(c.erase);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      auto at = start + milliseconds(step.at_ms);
      std::string where = std::string(c.name) + ", step " + std::to_string(i);
      switch (step.kind) {
        case Step::kBegin:
          meter.begin("a.png", step.sent, at);
          break;
        case Step::kDue:
          EXPECT_EQ(meter.due(step.sent, at), step.due) << where;
          break;
        case Step::kDraw:
          EXPECT_EQ(meter.draw(step.sent, at, step.columns), step.bytes) << where;
          break;
        case Step::kEnd:
          EXPECT_EQ(meter.end(), step.bytes) << where;
          break;
      }
    }
  }
}

TEST(ProgressMeterTest, NameMadePrintableAndLineKeptOffTheLastColumn) {
  ProgressMeter meter(LineErase::kAnsi);
  auto start = ProgressMeter::Clock::time_point{};
  // Each control character in the name becomes a blank, so the name cannot send the terminal a
  // command, here one that sets its title.
  meter.begin("\x1b]0;title\x07猫猫猫猫猫猫猫猫猫猫.png", 1000, start);
  // 40 columns: 39 for the line, 35 of them for the figures, none left for a name.
  EXPECT_EQ(meter.draw(500, start + milliseconds(1000), 40),
            "\r   500 B / 1000 B   50%     500 B/s\x1b[K");
  // 59 columns less 35 for the figures and 2 blanks leave 22 for the name. The cut name takes 21,
  // because another cat would need two.
  EXPECT_EQ(meter.draw(500, start + milliseconds(1000), 60),
            "\r ]0;title ...猫猫.png     500 B / 1000 B   50%     500 B/s\x1b[K");
  EXPECT_EQ(meter.draw(500, start + milliseconds(1000), 0),  // not known: 80
            "\r ]0;title 猫猫猫猫猫猫猫猫猫猫.png     500 B / 1000 B   50%     500 B/s\x1b[K");
}

// What a signal handler is told to erase: the width of the line drawn last, while it is shown.
TEST(ProgressMeterTest, ShownColumnsFollowTheLineOnTheTerminal) {
  ProgressMeter meter(LineErase::kAnsi);
  auto start = ProgressMeter::Clock::time_point{};
  EXPECT_EQ(meter.shown_columns(), std::nullopt);
  meter.begin("cat.png", 1000, start);
  // Beginning an upload puts nothing on the terminal, so there is still nothing to erase.
  EXPECT_EQ(meter.shown_columns(), std::nullopt);
  std::string line = meter.draw(500, start + milliseconds(1000), 80);
  // Bytes equal columns here because the name is ASCII; the carriage return and the erase sequence
  // take no column and are subtracted.
  EXPECT_EQ(meter.shown_columns(), line.size() - std::string_view("\r\x1b[K").size());
  meter.draw(500, start + milliseconds(1000), 40);  // too narrow for the name
  // 39 columns less 35 and 2 leave 2 for the name, so only the figures are drawn.
  EXPECT_EQ(meter.shown_columns(), 35u);
  meter.end();
  EXPECT_EQ(meter.shown_columns(), std::nullopt);
}

}  // namespace
}  // namespace bfs
