/*
 * Checks how the sign-in's QR code gets onto a terminal: first the reasons for not drawing it,
 * then the exact text around it, then the screen object that redraws it when the terminal's size
 * changes. The object writes to a recording console, whose collected text is compared after each
 * call, and it learns the size from a function the test controls. The order of calls matters,
 * since a drawn code leaves its last line open and the next text has to end that line first.
 */
#include "login/sign_in_screen.h"

#include <gtest/gtest.h>

#include <string>

#include "login/qr_code.h"
#include "login/qr_text.h"
#include "recording_console.h"

namespace bfs {
namespace {

// A stream on which only size and TERM can stand in the way. The values go by position: is a
// terminal, TERM, NO_COLOR set, shows colours, size. The cases that need another flag spell the
// stream out.
ErrorStream terminal(std::size_t columns, std::size_t rows, std::string term = "xterm") {
  return ErrorStream{true, std::move(term), false, true, {columns, rows}};
}

// The code of the sign-in's own address shape: 41 modules, so 45 columns and 23 lines.
TEST(SignInScreenTest, WhereACodeCanBeDrawn) {
  struct Case {
    ErrorStream stream;
    std::string reason;  // "" when the code is drawn
  };
  // The width is checked before the height: 40x20 is too small both ways and gets the text about
  // columns. A 0 in one direction switches off the check for that direction only.
  const Case cases[] = {
      {terminal(80, 24, "xterm-256color"), ""},
      // Its last line stays open, the cursor at its end: as many rows as lines will do.
      {terminal(80, 23), ""},
      {terminal(45, 23), ""},
      {terminal(0, 0), ""},  // a size it does not say: drawn
      {terminal(80, 0), ""},
      {terminal(0, 23), ""},
      {terminal(44, 40), "the terminal is 44 columns wide, the code needs 45"},
      {terminal(80, 22), "the terminal is 22 rows high, the code needs 23"},
      {terminal(40, 20), "the terminal is 40 columns wide, the code needs 45"},
      {ErrorStream{false, "xterm", false, true, {80, 24}}, "standard error is not a terminal"},
      {terminal(80, 24, "dumb"), "TERM is dumb"},
      {ErrorStream{true, "xterm", true, true, {80, 24}}, "NO_COLOR is set"},
      {ErrorStream{true, "xterm", false, false, {80, 24}}, "this console shows no colours"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(why_no_qr_code(c.stream, 45, 23).value_or(""), c.reason)
        << c.stream.term << " " << c.stream.size.columns << "x" << c.stream.size.rows;
  }
}

TEST(SignInScreenTest, TheCodeComesLastWithItsLastLineOpen) {
  QrOffer offer{"https://example.test/scan?k=1", "1"};
  // The code's final newline is cut off, since writing it on a terminal with just enough rows
  // would scroll the top line away. When a reason takes the place of the code, the text ends with
  // a newline as usual. A redrawn code gets the plain heading even as number 2, so that a resize
  // is not told as an expiry.
  EXPECT_EQ(code_screen(offer, 1, 3, CodeShown::kNew, "CODE 1\nCODE 2\n", ""),
            "Scan the QR code below with the Bilibili app to sign in. Its address:\n"
            "https://example.test/scan?k=1\nCODE 1\nCODE 2");
  EXPECT_EQ(code_screen(offer, 2, 3, CodeShown::kNew, "", "TERM is dumb"),
            "The QR code has expired; here is a new one (2 of 3).\n"
            "No QR code here (TERM is dumb): show this address as a QR code with another tool "
            "and scan it with the Bilibili app to sign in:\n"
            "https://example.test/scan?k=1\n");
  EXPECT_EQ(code_screen(offer, 2, 3, CodeShown::kRedrawn, "CODE\n", ""),
            "Scan the QR code below with the Bilibili app to sign in. Its address:\n"
            "https://example.test/scan?k=1\nCODE");
}

// The terminal's size as the fake of it says.
TerminalSize measured;
// Handed to the screen as its way to ask for the size, so a test resizes the terminal by assigning
// `measured` between two calls.
TerminalSize measure() { return measured; }

TEST(SignInScreenTest, TheCodeIsDrawnAgainForANewSize) {
  const QrOffer offer{"https://example.test/scan?k=1", "1"};
  Expected<QrMatrix> code = encode_qr(offer.url);
  ASSERT_TRUE(code);
  // Taken from the code itself, so the sizes below stay exactly at the limit whatever version the
  // address needs.
  const std::size_t lines = qr_text_lines(*code);
  std::string drawn = qr_text(*code);
  drawn.pop_back();  // the open last line
  const std::string heading =
      "Scan the QR code below with the Bilibili app to sign in. Its address:\n" + offer.url + "\n";
  const std::string too_short = "No QR code here (the terminal is " + std::to_string(lines - 1) +
                                " rows high, the code needs " + std::to_string(lines) +
                                "): show this address as a QR code with another tool and scan it "
                                "with the Bilibili app to sign in:\n" +
                                offer.url + "\n";

  testing::RecordingConsole console;
  // One row too few. The stream given to the screen states the same size, so the first waiting()
  // finds no change.
  measured = {80, lines - 1};
  TerminalSignInScreen screen(console, terminal(80, lines - 1), measure);
  screen.show_code(offer, 1, 3);
  EXPECT_EQ(console.err, too_short);
  screen.waiting();  // the same size: nothing
  EXPECT_EQ(console.err, too_short);

  measured = {80, lines};
  // One more row is just enough: the new size is noticed here and the code drawn, without another
  // show_code().
  screen.waiting();
  EXPECT_EQ(console.err, too_short + heading + drawn);
  // The open line ends before the next text.
  screen.note("Scanned.");
  EXPECT_EQ(console.err, too_short + heading + drawn + "\nScanned.\n");
  screen.close_line();  // already ended: nothing
  EXPECT_EQ(console.err, too_short + heading + drawn + "\nScanned.\n");

  // The code fitted before and fits now, yet a changed size alone brings it back, heading
  // included. Clearing the record leaves only this redraw to compare, and it begins without a
  // newline because the line before it had already ended.
  console.err.clear();
  measured = {100, lines + 10};
  screen.waiting();
  screen.close_line();
  EXPECT_EQ(console.err, heading + drawn + "\n");
}

}  // namespace
}  // namespace bfs
