#include "login/qr_code.h"

#include <qrencode.h>

#include <array>
#include <cerrno>
#include <memory>
#include <string>

namespace bfs {
namespace {

struct QrCodeDeleter {
  void operator()(QRcode* code) const { QRcode_free(code); }
};
using QrCodeHandle = std::unique_ptr<QRcode, QrCodeDeleter>;

// `version` 0 lets libqrencode choose the smallest that holds the text at `level`; a given
// version grows when the text does not fit it.
QrCodeHandle encode(const std::string& text, int version, QRecLevel level) {
  // Mixed modes (digits, capitals, bytes) where they are shorter; case kept.
  return QrCodeHandle(QRcode_encodeString(text.c_str(), version, level, QR_MODE_8, 1));
}

QrMatrix matrix_of(const QRcode& code, char level) {
  QrMatrix matrix;
  matrix.size = code.width;
  matrix.version = code.version;
  matrix.error_level = level;
  const std::size_t cells = static_cast<std::size_t>(code.width) * code.width;
  matrix.dark.resize(cells);
  for (std::size_t i = 0; i < cells; ++i) matrix.dark[i] = (code.data[i] & 1) != 0;
  return matrix;
}

}  // namespace

Expected<QrMatrix> encode_qr(std::string_view text) {
  // A NUL would end the text early; libqrencode takes a C string.
  if (text.find('\0') != std::string_view::npos) return Error{"the text holds a NUL byte"};
  const std::string whole(text);
  errno = 0;
  QrCodeHandle smallest = encode(whole, 0, QR_ECLEVEL_L);
  if (!smallest) {
    return Error{errno == ERANGE ? "the text is too long for a QR code"
                                 : "cannot make a QR code of it (out of memory)"};
  }
  constexpr std::array<std::pair<QRecLevel, char>, 3> kStronger = {
      {{QR_ECLEVEL_H, 'H'}, {QR_ECLEVEL_Q, 'Q'}, {QR_ECLEVEL_M, 'M'}}};
  for (auto [level, name] : kStronger) {
    QrCodeHandle stronger = encode(whole, smallest->version, level);
    if (stronger && stronger->version == smallest->version) return matrix_of(*stronger, name);
  }
  return matrix_of(*smallest, 'L');
}

}  // namespace bfs
