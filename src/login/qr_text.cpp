#include "login/qr_text.h"

#include <string_view>

namespace bfs {
namespace {

constexpr std::string_view kBlackOnWhite = "\x1b[38;5;16;48;5;231m";
constexpr std::string_view kReset = "\x1b[0m";

// Indexed by (upper dark) * 2 + (lower dark).
constexpr std::string_view kCells[4] = {" ", "\u2584", "\u2580", "\u2588"};

}  // namespace

std::size_t qr_text_columns(const QrMatrix& code) {
  return static_cast<std::size_t>(code.size + 2 * kQuietZone);
}

std::size_t qr_text_lines(const QrMatrix& code) {
  return (static_cast<std::size_t>(code.size + 2 * kQuietZone) + 1) / 2;
}

std::string qr_text(const QrMatrix& code) {
  const int side = code.size + 2 * kQuietZone;
  // Outside the code (quiet zone, and the half line below an odd number of rows) is light.
  auto dark = [&](int row, int column) {
    row -= kQuietZone;
    column -= kQuietZone;
    return row >= 0 && row < code.size && column >= 0 && column < code.size &&
           code.dark_at(row, column);
  };
  std::string text;
  for (int row = 0; row < side; row += 2) {
    text += kBlackOnWhite;
    for (int column = 0; column < side; ++column) {
      text += kCells[(dark(row, column) ? 2 : 0) + (dark(row + 1, column) ? 1 : 0)];
    }
    text += kReset;
    text += '\n';
  }
  return text;
}

}  // namespace bfs
