// Reading the image on the desktop's clipboard.
#pragma once

#include <cstdint>
#include <string>

#include "expected.h"

namespace bfs {

struct ClipboardImage {
  std::string bytes;      // the image file's bytes, PNG whenever the clipboard can give PNG
  std::string extension;  // of the type taken: ".png", ".jpg", ".gif", ".webp", ".bmp", ...
};

// Takes the image now on the clipboard, within a time limit and at most `limit` bytes. No image
// on the clipboard, no clipboard tool, no desktop session: an error whose text says what to do
// (which package to install, for a missing tool).
Expected<ClipboardImage> read_clipboard_image(std::uint64_t limit);

}  // namespace bfs
