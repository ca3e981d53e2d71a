#include "clipboard/image_type.h"

#include <array>

#include "text/ascii.h"

namespace bfs {
namespace {

struct ImageType {
  std::string_view type, extension;
};

// In the order of preference: PNG, lossless and what every desktop offers, first; then the
// compact formats; the large uncompressed ones last. Some programs spell a type their own way.
constexpr std::array kImageTypes = {
    ImageType{"image/png", ".png"},
    ImageType{"image/jpeg", ".jpg"},
    ImageType{"image/jpg", ".jpg"},
    ImageType{"image/pjpeg", ".jpg"},
    ImageType{"image/webp", ".webp"},
    ImageType{"image/gif", ".gif"},
    ImageType{"image/avif", ".avif"},
    ImageType{"image/heic", ".heic"},
    ImageType{"image/heif", ".heif"},
    ImageType{"image/bmp", ".bmp"},
    ImageType{"image/x-bmp", ".bmp"},
    ImageType{"image/x-ms-bmp", ".bmp"},
    ImageType{"image/tiff", ".tiff"},
    ImageType{"image/x-icon", ".ico"},
    ImageType{"image/vnd.microsoft.icon", ".ico"},
};

// Where `type` stands in the order of preference; kImageTypes.size() for any other type.
std::size_t preference(std::string_view type) {
  for (std::size_t i = 0; i < kImageTypes.size(); ++i) {
    if (equal_ignoring_ascii_case(type, kImageTypes[i].type)) return i;
  }
  return kImageTypes.size();
}

}  // namespace

std::optional<std::string> choose_image_type(std::string_view offered) {
  std::optional<std::string> chosen;
  std::size_t best = kImageTypes.size();
  while (!offered.empty()) {
    const std::size_t end = offered.find('\n');
    const std::string_view line = trim_white_space(offered.substr(0, end));
    offered.remove_prefix(end == std::string_view::npos ? offered.size() : end + 1);
    const std::size_t rank = preference(line);
    if (rank < best) {
      best = rank;
      chosen = std::string(line);
    }
  }
  return chosen;
}

std::string_view image_type_extension(std::string_view type) {
  const std::size_t rank = preference(type);
  return rank < kImageTypes.size() ? kImageTypes[rank].extension : std::string_view();
}

}  // namespace bfs
