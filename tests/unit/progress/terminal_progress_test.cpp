/*
 * Runs a table through shows_progress: progress needs both a terminal and a TERM other than
 * "dumb", so neither a terminal nor a capable TERM is enough by itself.
 */
#include "progress/terminal_progress.h"

#include <gtest/gtest.h>

namespace bfs {
namespace {

TEST(TerminalProgressTest, ShownOnlyOnATerminalThatCanMoveTheCursor) {
  struct Case {
    bool terminal;
    const char* term;
    bool shown;
  };
  const Case cases[] = {
      {true, "xterm-256color", true}, {true, "linux", true},   {true, "", true},  // TERM unset
      {true, "dumb", false},          {false, "xterm", false}, {false, "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shows_progress(c.terminal, c.term), c.shown) << c.terminal << " " << c.term;
  }
}

}  // namespace
}  // namespace bfs
