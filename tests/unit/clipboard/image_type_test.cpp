#include "clipboard/image_type.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace bfs {
namespace {

TEST(ImageTypeTest, PngFirstThenTheMostCompactImageTypeOffered) {
  struct Case {
    std::string offered;
    std::optional<std::string> chosen;
  };
  const Case cases[] = {
      // What desktops offer: xclip's TARGETS, wl-paste's list (a GTK program's image).
      {"TARGETS\nimage/png\n", "image/png"},
      {"TIMESTAMP\nTARGETS\nMULTIPLE\nSAVE_TARGETS\nimage/bmp\nimage/jpeg\nimage/png\n"
       "image/tiff\nimage/x-icon\n",
       "image/png"},
      {"image/png", "image/png"},  // no line end at the end
      // No PNG: the most compact of the others, whatever the order offered.
      {"image/bmp\nimage/jpeg\n", "image/jpeg"},
      {"image/gif\nimage/webp\n", "image/webp"},
      {"image/tiff\nimage/x-ms-bmp\n", "image/x-ms-bmp"},
      {"image/vnd.microsoft.icon\n", "image/vnd.microsoft.icon"},
      // Spelt as the list spells it; lines ended by CR LF, blanks around.
      {"IMAGE/PNG\n", "IMAGE/PNG"},
      {"text/plain\r\n  image/jpeg \r\n", "image/jpeg"},
      // Nothing that is an image the service takes.
      {"", std::nullopt},
      {"\n\n", std::nullopt},
      {"TARGETS\nUTF8_STRING\nTEXT\nSTRING\n", std::nullopt},
      {"text/plain;charset=utf-8\ntext/html\ntext/uri-list\n", std::nullopt},
      {"image/svg+xml\nimage/png-but-not\nximage/png\nPIXMAP\nBITMAP\n", std::nullopt},
      {std::string("image/png\0", 10), std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(choose_image_type(c.offered), c.chosen) << ::testing::PrintToString(c.offered);
  }
}

TEST(ImageTypeTest, ExtensionOfEachType) {
  const std::pair<std::string, std::string> cases[] = {
      {"image/png", ".png"},      {"Image/PNG", ".png"},   {"image/jpeg", ".jpg"},
      {"image/jpg", ".jpg"},      {"image/webp", ".webp"}, {"image/gif", ".gif"},
      {"image/avif", ".avif"},    {"image/heic", ".heic"}, {"image/bmp", ".bmp"},
      {"image/x-ms-bmp", ".bmp"}, {"image/tiff", ".tiff"}, {"image/x-icon", ".ico"},
      {"image/svg+xml", ""},      {"text/plain", ""},      {"", ""},
  };
  for (const auto& [type, extension] : cases) {
    EXPECT_EQ(image_type_extension(type), extension) << type;
  }
}

}  // namespace
}  // namespace bfs
