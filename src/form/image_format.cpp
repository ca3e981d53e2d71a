#include "form/image_format.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace bfs {
namespace {

std::uint32_t little_endian_32(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 4; i-- > 0;)
    value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

std::uint32_t big_endian_32(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i)
    value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// "BM", the file's size, and a bitmap header of one of the sizes its versions have.
bool is_bmp(std::string_view bytes) {
  if (bytes.size() < 18 || !bytes.starts_with("BM")) return false;
  static constexpr std::array<std::uint32_t, 7> kHeaderSizes = {12, 40, 52, 56, 64, 108, 124};
  return std::ranges::find(kHeaderSizes, little_endian_32(bytes, 14)) != kHeaderSizes.end();
}

// An ISO base media file ("ftyp" box first) whose major brand is an AVIF or HEIF one.
bool is_avif_or_heif(std::string_view bytes) {
  if (bytes.size() < 12 || bytes.substr(4, 4) != "ftyp" || big_endian_32(bytes, 0) < 12) {
    return false;
  }
  static constexpr std::array<std::string_view, 12> kBrands = {"avif", "avis", "heic", "heix",
                                                               "heim", "heis", "hevc", "hevx",
                                                               "hevm", "hevs", "mif1", "msf1"};
  return std::ranges::find(kBrands, bytes.substr(8, 4)) != kBrands.end();
}

// Reserved 0, type 1 (an icon, not a cursor), and at least one image.
bool is_ico(std::string_view bytes) {
  using namespace std::string_view_literals;
  return bytes.size() >= 6 && bytes.starts_with("\0\0\1\0"sv) && (bytes[4] != 0 || bytes[5] != 0);
}

}  // namespace

std::optional<std::string_view> image_format(std::string_view bytes) {
  using namespace std::string_view_literals;
  if (bytes.starts_with("\x89PNG\r\n\x1a\n"sv)) return "PNG";
  if (bytes.starts_with("\xff\xd8\xff"sv)) return "JPEG";
  if (bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a")) return "GIF";
  if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP") {
    return "WebP";
  }
  if (is_bmp(bytes)) return "BMP";
  if (is_avif_or_heif(bytes)) return "AVIF/HEIF";
  if (is_ico(bytes)) return "ICO";
  if (bytes.starts_with("II*\0"sv) || bytes.starts_with("MM\0*"sv)) return "TIFF";
  return std::nullopt;
}

}  // namespace bfs
