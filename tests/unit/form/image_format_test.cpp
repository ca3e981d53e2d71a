#include "form/image_format.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace bfs {
namespace {

using namespace std::string_view_literals;

TEST(ImageFormatTest, Table) {
  struct Case {
    std::string_view bytes;
    std::optional<std::string_view> format;
  };
  const std::string_view bmp_v5 = "BM\x36\x10\0\0\0\0\0\0\x8a\0\0\0\x7c\0\0\0"sv;
  const Case cases[] = {
      // Each format's signature, and a near miss of it.
      {"\x89PNG\r\n\x1a\n\0\0\0\rIHDR"sv, "PNG"},
      {"\x89PNG\r\n\x1a"sv, std::nullopt},  // cut short
      {"\x89PNG\n\x1a\n"sv, std::nullopt},  // line ends changed, as a text transfer does
      {"\xff\xd8\xff\xe0\0\x10JFIF"sv, "JPEG"},
      {"\xff\xd8\xff"sv, "JPEG"},
      {"\xff\xd8\xfe"sv, std::nullopt},
      {"GIF89a\x01\0\x01\0"sv, "GIF"},
      {"GIF87a"sv, "GIF"},
      {"GIF88a"sv, std::nullopt},
      {"RIFF\x24\0\0\0WEBPVP8 "sv, "WebP"},
      {"RIFF\x24\0\0\0WAVEfmt "sv, std::nullopt},  // a sound in the same container
      {bmp_v5, "BMP"},
      {"BM\x36\x10\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0"sv, "BMP"},  // BITMAPINFOHEADER
      {"BM\x36\x10\0\0\0\0\0\0\x36\0\0\0\x29\0\0\0"sv, std::nullopt},
      {"BMW text that begins with BM"sv, std::nullopt},
      {"\0\0\0\x1c"
       "ftypavif\0\0\0\0"sv,
       "AVIF/HEIF"},
      {"\0\0\0\x18"
       "ftypheic\0\0\0\0"sv,
       "AVIF/HEIF"},
      {"\0\0\0\x18"
       "ftypmif1\0\0\0\0"sv,
       "AVIF/HEIF"},
      {"\0\0\0\x18"
       "ftypisom\0\0\0\0"sv,
       std::nullopt},  // an MP4 video
      {"\0\0\0\x08"
       "ftypavif"sv,
       std::nullopt},  // a box too short for its brand
      {"\0\0\1\0\1\0\x10\x10"sv, "ICO"},
      {"\0\0\1\0\0\0"sv, std::nullopt},  // no image in it
      {"\0\0\2\0\1\0"sv, std::nullopt},  // a cursor
      {"II*\0\x08\0\0\0"sv, "TIFF"},
      {"MM\0*\0\0\0\x08"sv, "TIFF"},
      {"II+\0"sv, std::nullopt},  // BigTIFF is not taken
      // What a request must not get read out: keys, text, nothing.
      {"-----BEGIN OPENSSH PRIVATE KEY-----\n"sv, std::nullopt},
      {"root:$y$j9T$...:19000:0:99999:7:::\n"sv, std::nullopt},
      {"%PDF-1.7\n"sv, std::nullopt},
      {""sv, std::nullopt},
      {"\0"sv, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(image_format(c.bytes), c.format) << ::testing::PrintToString(std::string(c.bytes));
  }
}

}  // namespace
}  // namespace bfs
