/*
 * Decides whether a sign-in QR code fits the terminal, composes the text around it and writes it
 * to standard error. show_code stores the offer and its numbers, which draw reads, so waiting can
 * draw the same code again after a change of size. A drawn code leaves its last line open and
 * open_line_ set, so draw and note call close_line before they write.
 */
#include "login/sign_in_screen.h"

#include "login/qr_text.h"

namespace bfs {

std::optional<std::string> why_no_qr_code(const ErrorStream& stream, std::size_t code_columns,
                                          std::size_t code_lines) {
  if (!stream.terminal) return "standard error is not a terminal";
  if (is_dumb_terminal(stream.term)) return "TERM is dumb";
  if (stream.no_color) return "NO_COLOR is set";
  if (!stream.colours) return "this console shows no colours";
  // An exact fit passes: a code of 40 columns is drawn on 40 and refused on 39.
  if (stream.size.columns != 0 && stream.size.columns < code_columns) {
    return "the terminal is " + std::to_string(stream.size.columns) +
           " columns wide, the code needs " + std::to_string(code_columns);
  }
  if (stream.size.rows != 0 && stream.size.rows < code_lines) {
    return "the terminal is " + std::to_string(stream.size.rows) + " rows high, the code needs " +
           std::to_string(code_lines);
  }
  return std::nullopt;
}

std::string code_screen(const QrOffer& offer, int number, int codes, CodeShown shown,
                        std::string_view drawn_code, std::string_view no_code_reason) {
  std::string text;
  // A redraw of code 2 skips this line, since nothing has expired.
  if (number > 1 && shown == CodeShown::kNew) {
    text += "The QR code has expired; here is a new one (" + std::to_string(number) + " of " +
            std::to_string(codes) + ").\n";
  }
  if (drawn_code.empty()) {
    text += "No QR code here (" + std::string(no_code_reason) +
            "): show this address as a QR code with another tool and scan it with the "
            "Bilibili app to sign in:\n";
    return text + offer.url + "\n";
  }
  text += "Scan the QR code below with the Bilibili app to sign in. Its address:\n";
  text += offer.url + "\n";
  if (drawn_code.ends_with('\n')) drawn_code.remove_suffix(1);
  return text + std::string(drawn_code);
}

void TerminalSignInScreen::show_code(const QrOffer& offer, int number, int codes) {
  offer_ = offer;
  number_ = number;
  codes_ = codes;
  draw(CodeShown::kNew);
}

void TerminalSignInScreen::draw(CodeShown shown) {
  close_line();
  std::string drawn;
  std::optional<std::string> reason;
  Expected<QrMatrix> code = encode_qr(offer_->url);
  if (!code) {
    // A failed encoding ends like an unsuitable terminal: drawn stays empty and the address goes
    // out with the reason.
    reason = code.error();
  } else {
    reason = why_no_qr_code(stream_, qr_text_columns(*code), qr_text_lines(*code));
    if (!reason) drawn = qr_text(*code);
  }
  // Set before the write, so that an interrupt in the middle of the code finds it in place.
  if (!drawn.empty()) open_line_.emplace(std::string(kTerminalReset) + "\n");
  console_.write_err(code_screen(*offer_, number_, codes_, shown, drawn, reason.value_or("")));
}

void TerminalSignInScreen::note(std::string_view line) {
  close_line();
  console_.write_err(std::string(line) + "\n");
}

void TerminalSignInScreen::waiting() {
  // draw dereferences offer_, which is empty until the first show_code.
  if (measure_ == nullptr || !offer_) return;
  TerminalSize size = measure_();
  if (size == stream_.size) return;
  // Stored before draw, which checks the fit against it; the next call with this size then returns
  // early.
  stream_.size = size;
  draw(CodeShown::kRedrawn);
}

void TerminalSignInScreen::close_line() {
  // Makes a repeated call harmless: no second line feed is written.
  if (!open_line_) return;
  console_.write_err("\n");
  open_line_.reset();
}

}  // namespace bfs
