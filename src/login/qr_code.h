// A QR code of a text, made by libqrencode.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "expected.h"

namespace bfs {

// The modules of a QR code, without its quiet zone.
struct QrMatrix {
  int size = 0;            // modules on a side: 21 for version 1, up to 177
  std::vector<bool> dark;  // row by row, size * size
  int version = 0;         // 1 to 40
  char error_level = 'L';  // 'L', 'M', 'Q' or 'H'

  bool dark_at(int row, int column) const {
    return dark[static_cast<std::size_t>(row) * static_cast<std::size_t>(size) +
                static_cast<std::size_t>(column)];
  }
};

// The smallest QR code that holds `text` (its bytes, decoded to exactly them), at the highest
// error correction level that keeps it that small: level L picks the size, as a code on a
// screen must above all fit the screen. Fails for text too long for any QR code.
Expected<QrMatrix> encode_qr(std::string_view text);

}  // namespace bfs
