// The bitmap that Windows programs put on the clipboard (CF_DIB, CF_DIBV5: a BITMAPINFOHEADER
// or one of its later versions, the colour masks and the colour table, then the rows of
// pixels), checked against its size before anything reads it, and made into a BMP file.
#pragma once

#include <string>
#include <string_view>

#include "expected.h"

namespace bfs {

// A BMP file of the bitmap `dib`: the 14-byte file header that says where the pixels start,
// then the bitmap, up to the end of its last row (the bytes after it are left out). Refused
// unless every byte that the header says is there is there: header versions other than 40,
// 52, 56, 108 and 124 bytes, compressed pixels (run-length, JPEG, PNG), a width or height of
// 0 or over 2^20, more colours than the bits per pixel hold. The colour profile that a
// version 4 or 5 header may point to, which the bytes may not hold, is dropped (sRGB instead).
Expected<std::string> bmp_file_from_dib(std::string_view dib);

}  // namespace bfs
