// The sign-in on the terminal of standard error: the QR code drawn in colour when the terminal
// can show it, else the address alone for another QR tool.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "console.h"
#include "login/sign_in.h"

namespace bfs {

// What standard error is.
struct ErrorStream {
  bool terminal = false;    // a tty, or a Windows console
  std::string term;         // $TERM
  bool no_color = false;    // NO_COLOR is set and not empty
  bool colours = true;      // the console takes colour sequences
  std::size_t columns = 0;  // the terminal's width; 0 when it does not say
};

// Why no QR code can be drawn there, or nothing when one of `code_columns` can.
std::optional<std::string> why_no_qr_code(const ErrorStream& stream, std::size_t code_columns);

// The lines shown for code `number` (from 1) of `codes`: a heading, the code (when
// `drawn_code` is not empty) or the reason there is none, and the address on a line of its own.
std::string code_screen(const QrOffer& offer, int number, int codes, std::string_view drawn_code,
                        std::string_view no_code_reason);

class TerminalSignInScreen final : public SignInScreen {
 public:
  TerminalSignInScreen(Console& console, ErrorStream stream) : console_(console), stream_(stream) {}

  void show_code(const QrOffer& offer, int number, int codes) override;
  void note(std::string_view line) override;

 private:
  Console& console_;
  ErrorStream stream_;
};

}  // namespace bfs
