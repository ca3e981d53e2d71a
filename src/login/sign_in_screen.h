// The sign-in on the terminal of standard error: the QR code drawn in colour when the terminal
// can show it whole, else the address alone for another QR tool.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "console.h"
#include "login/sign_in.h"
#include "platform/interrupt.h"
#include "platform/terminal.h"

namespace bfs {

// Colours back to the terminal's own; the cursor is never hidden, but is shown all the same.
inline constexpr std::string_view kTerminalReset = "\x1b[0m\x1b[?25h";

// What standard error is.
struct ErrorStream {
  bool terminal = false;  // a tty, or a Windows console
  std::string term;       // $TERM
  bool no_color = false;  // NO_COLOR is set and not empty
  bool colours = true;    // the console takes colour sequences
  TerminalSize size;      // what the terminal shows; 0 where it does not say
};

// Why no QR code of `code_columns` x `code_lines` can be drawn there, or nothing when it can.
// The code is the last thing drawn and its last line is left open, the cursor at its end, so
// the whole code stays on a screen of as many rows as it has lines.
std::optional<std::string> why_no_qr_code(const ErrorStream& stream, std::size_t code_columns,
                                          std::size_t code_lines);

// How a code comes to be shown.
enum class CodeShown {
  kNew,      // the first of the sign-in, or a fresh one after an expired one
  kRedrawn,  // the same again, for a terminal of another size
};

// The text for code `number` (from 1) of `codes`: a line on the expired code before a fresh
// one, the heading and the address on a line of its own, then the code without the line feed
// of its last line (`drawn_code`, a text of whole lines) or, when `drawn_code` is empty, the
// reason there is none before the address.
std::string code_screen(const QrOffer& offer, int number, int codes, CodeShown shown,
                        std::string_view drawn_code, std::string_view no_code_reason);

class TerminalSignInScreen final : public SignInScreen {
 public:
  using Measure = TerminalSize (*)();

  // `measure` tells the terminal's size anew, so that a code is drawn again for a terminal
  // that changed its size while the code was shown; null when it never changes.
  TerminalSignInScreen(Console& console, ErrorStream stream, Measure measure = nullptr)
      : console_(console), stream_(std::move(stream)), measure_(measure) {}

  void show_code(const QrOffer& offer, int number, int codes) override;
  void note(std::string_view line) override;
  void waiting() override;

  // Ends the code's open line, if it is, so that the next text begins a line of its own.
  void close_line();

 private:
  void draw(CodeShown shown);

  Console& console_;
  ErrorStream stream_;
  Measure measure_;
  std::optional<QrOffer> offer_;  // the code shown, and its number
  int number_ = 0;
  int codes_ = 0;
  // While the code's last line is open, an interrupt ends it before the shell's prompt comes.
  std::optional<LastWords> open_line_;
};

}  // namespace bfs
