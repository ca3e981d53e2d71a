#include "login/sign_in_screen.h"

#include "login/qr_text.h"

namespace bfs {

std::optional<std::string> why_no_qr_code(const ErrorStream& stream, std::size_t code_columns) {
  if (!stream.terminal) return "standard error is not a terminal";
  if (stream.term == "dumb") return "TERM is dumb";
  if (stream.no_color) return "NO_COLOR is set";
  if (!stream.colours) return "this console shows no colours";
  if (stream.columns != 0 && stream.columns < code_columns) {
    return "the terminal is " + std::to_string(stream.columns) + " columns wide, the code needs " +
           std::to_string(code_columns);
  }
  return std::nullopt;
}

std::string code_screen(const QrOffer& offer, int number, int codes, std::string_view drawn_code,
                        std::string_view no_code_reason) {
  std::string text;
  if (number > 1) {
    text += "The QR code has expired; here is a new one (" + std::to_string(number) + " of " +
            std::to_string(codes) + ").\n";
  }
  if (!drawn_code.empty()) {
    text += "Scan this QR code with the Bilibili app to sign in:\n";
    text += drawn_code;
  } else {
    text += "No QR code here (" + std::string(no_code_reason) +
            "): show this address as a QR code with another tool and scan it with the "
            "Bilibili app to sign in:\n";
  }
  text += offer.url;
  text += '\n';
  return text;
}

void TerminalSignInScreen::show_code(const QrOffer& offer, int number, int codes) {
  std::string drawn;
  std::optional<std::string> reason;
  Expected<QrMatrix> code = encode_qr(offer.url);
  if (!code) {
    reason = code.error();
  } else {
    reason = why_no_qr_code(stream_, qr_text_columns(*code));
    if (!reason) drawn = qr_text(*code);
  }
  console_.write_err(code_screen(offer, number, codes, drawn, reason.value_or("")));
}

void TerminalSignInScreen::note(std::string_view line) {
  console_.write_err(std::string(line) + "\n");
}

}  // namespace bfs
