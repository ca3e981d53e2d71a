#include "login/sign_in_screen.h"

#include <gtest/gtest.h>

#include <string>

namespace bfs {
namespace {

TEST(SignInScreenTest, WhereACodeCanBeDrawn) {
  struct Case {
    ErrorStream stream;
    std::string reason;  // "" when the code is drawn
  };
  const Case cases[] = {
      {ErrorStream{true, "xterm-256color", false, true, 80}, ""},
      {ErrorStream{true, "xterm", false, true, 0}, ""},  // a width it does not say: drawn
      {ErrorStream{true, "xterm", false, true, 41}, ""},
      {ErrorStream{true, "xterm", false, true, 40},
       "the terminal is 40 columns wide, the code needs 41"},
      {ErrorStream{false, "xterm", false, true, 80}, "standard error is not a terminal"},
      {ErrorStream{true, "dumb", false, true, 80}, "TERM is dumb"},
      {ErrorStream{true, "xterm", true, true, 80}, "NO_COLOR is set"},
      {ErrorStream{true, "xterm", false, false, 80}, "this console shows no colours"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(why_no_qr_code(c.stream, 41).value_or(""), c.reason) << c.stream.term;
  }
}

TEST(SignInScreenTest, TheAddressIsAlwaysOnItsOwnLine) {
  QrOffer offer{"https://example.test/scan?k=1", "1"};
  EXPECT_EQ(code_screen(offer, 1, 3, "CODE\n", ""),
            "Scan this QR code with the Bilibili app to sign in:\nCODE\n"
            "https://example.test/scan?k=1\n");
  EXPECT_EQ(code_screen(offer, 2, 3, "", "TERM is dumb"),
            "The QR code has expired; here is a new one (2 of 3).\n"
            "No QR code here (TERM is dumb): show this address as a QR code with another tool "
            "and scan it with the Bilibili app to sign in:\n"
            "https://example.test/scan?k=1\n");
}

}  // namespace
}  // namespace bfs
