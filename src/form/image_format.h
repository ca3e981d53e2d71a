// What a file's first bytes say it is: the image formats that the server takes from a path.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace bfs {

// How many of a file's first bytes image_format() needs to see.
inline constexpr std::size_t kImageSignatureBytes = 32;

// The formats that image_format() knows, for messages.
inline constexpr std::string_view kImageFormatNames =
    "PNG, JPEG, GIF, WebP, BMP, AVIF/HEIF, ICO or TIFF";

// The format whose signature begins `first_bytes` (the first kImageSignatureBytes bytes of a
// file, or the whole file when it is shorter): "PNG", "JPEG", "GIF", "WebP", "BMP",
// "AVIF/HEIF", "ICO" or "TIFF"; nothing for anything else.
std::optional<std::string_view> image_format(std::string_view first_bytes);

}  // namespace bfs
