/*
 * Bitmaps are built byte by byte and passed to bmp_file_from_dib, which puts a 14-byte file header
 * before them or refuses them with a reason. Header writes the fields, each case appends masks,
 * colours and rows, and put32 and get32 set and read single fields. The first test checks the
 * sizes and offsets of accepted bitmaps, the second the refusals, and the third the fields about a
 * colour profile. Offsets into the result are those of the bitmap plus 14.
 */
#include "clipboard/device_independent_bitmap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

namespace bfs {
namespace {

// Writes the value with its lowest byte first, whatever the byte order of the machine: 124 becomes
// 7c 00 00 00. The four bytes must exist already, since the string is overwritten and never grown.
void put32(std::string& bytes, std::size_t at, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i) & 0xff);
}

std::uint32_t get32(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  // Runs from the highest byte down, so each step shifts what was read before: 24 01 00 00 gives
  // 0x124. Without the cast to unsigned char, a byte above 127 could be sign-extended and set all
  // the higher bits.
  for (std::size_t i = 4; i-- > 0;) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// A bitmap's header as a program would write it; the rest (masks, colours, pixels) is added
// by each case.
struct Header {
  // The defaults describe a valid bitmap, so a case names just the fields it changes, in the order
  // declared here as designated initialisers demand. A row of 3 pixels at 24 bits is 9 bytes,
  // padded to 12; two rows and the header make 64 bytes.
  std::uint32_t size = 40;
  std::int32_t width = 3, height = 2;
  std::uint16_t planes = 1, bits = 24;
  std::uint32_t compression = 0, colours_used = 0;

  // As many bytes as `size` says, 40 at the least and 124 at the most.
  std::string bytes() const {
    // The lower bound leaves room for the last field written, which ends at byte 36, even when
    // `size` claims 12. The upper bound keeps a claim of 0xffffffff from allocating 4 GB. The
    // field itself still gets the unclamped value.
    std::string header(std::clamp<std::uint32_t>(size, 40, 124), '\0');
    put32(header, 0, size);
    put32(header, 4, static_cast<std::uint32_t>(width));
    put32(header, 8, static_cast<std::uint32_t>(height));
    // One byte is written, so `planes` must stay below 256 here; the high byte at 13 keeps its
    // zero.
    header[12] = static_cast<char>(planes);
    header[14] = static_cast<char>(bits & 0xff);
    header[15] = static_cast<char>(bits >> 8);
    put32(header, 16, compression);
    put32(header, 32, colours_used);
    return header;
  }
};

constexpr std::uint32_t kBitFields = 3, kAlphaBitFields = 6;

TEST(DeviceIndependentBitmapTest, AFileHeaderThatPointsAtThePixels) {
  struct Case {
    const char* what;
    Header header;
    std::size_t between;  // bytes of masks and colours after the header
    std::size_t pixels;   // bytes of the rows
  };
  // Rows are padded to whole 32-bit words: 33 pixels at 1 bit need 33 bits, so 8 bytes. With
  // `colours_used` at 0, a depth of up to 8 bits has a full table of 4-byte entries, such as 16 *
  // 4 bytes at 4 bits. Three masks take 12 bytes after a 40-byte header and none after a 124-byte
  // one.
  const Case cases[] = {
      {"24 bits: rows of 9 bytes padded to 12", {}, 0, 2 * 12},
      {"32 bits", {.bits = 32}, 0, 2 * 12},
      {"a screenshot: three masks after the header",
       {.bits = 32, .compression = kBitFields},
       12,
       2 * 12},
      {"four masks", {.bits = 32, .compression = kAlphaBitFields}, 16, 2 * 12},
      {"16 bits with masks", {.bits = 16, .compression = kBitFields}, 12, 2 * 8},
      {"top-down rows", {.height = -2}, 0, 2 * 12},
      {"version 5: the masks are in the header",
       {.size = 124, .bits = 32, .compression = kBitFields},
       0,
       2 * 12},
      {"version 4", {.size = 108, .bits = 32}, 0, 2 * 12},
      {"version 2 and 3", {.size = 52}, 0, 2 * 12},
      {"", {.size = 56}, 0, 2 * 12},
      {"8 bits: all 256 colours", {.bits = 8}, 256 * 4, 2 * 4},
      {"8 bits: the colours used", {.bits = 8, .colours_used = 2}, 2 * 4, 2 * 4},
      {"1 bit, 33 wide: two words a row", {.width = 33, .bits = 1}, 2 * 4, 2 * 8},
      {"4 bits", {.bits = 4}, 16 * 4, 2 * 4},
      {"32 bits with an optional colour table", {.bits = 32, .colours_used = 3}, 3 * 4, 2 * 12},
  };
  for (const Case& c : cases) {
    const std::string dib =
        c.header.bytes() + std::string(c.between, 'c') + std::string(c.pixels, 'p');
    // Both inputs must give the same file: bytes after the last row are accepted but neither
    // copied nor counted in the size.
    for (const std::string& given : {dib, dib + "bytes after the last row"}) {
      Expected<std::string> file = bmp_file_from_dib(given);
      ASSERT_TRUE(file) << c.what << ": " << file.error();
      EXPECT_EQ(file->substr(0, 2), "BM") << c.what;
      EXPECT_EQ(get32(*file, 2), 14 + dib.size()) << c.what;
      // The offset of the pixels from the start of the file: with three masks after a 40-byte
      // header it is 14 + 40 + 12 = 66.
      EXPECT_EQ(get32(*file, 10), 14 + c.header.size + c.between) << c.what;
      EXPECT_EQ(file->substr(14), dib) << c.what;
    }
  }
}

TEST(DeviceIndependentBitmapTest, HeadersThatDoNotMatchTheBytesAreRefused) {
  struct Case {
    const char* what;
    std::string dib;
    std::string why;
  };
  const std::string pixels(2 * 12, 'p');
  // Appends `extra` bytes for masks or colours and always 24 bytes of rows, enough for the default
  // picture. A case can so be complete apart from the one field it spoils, and the refusal cannot
  // be put down to missing bytes.
  auto with = [&](Header header, std::size_t extra = 0) {
    return header.bytes() + std::string(extra, 'c') + pixels;
  };
  // The sizes needed must be worked out in 64 bits. A table of 0xffffffff entries needs 40 + 4 *
  // 4294967295 + 24 = 17179869244 bytes, and 2^20 by 2^20 pixels at 32 bits need 40 + 2^42; in 32
  // bits both would wrap to small numbers. INT32_MIN is there because its positive counterpart
  // does not fit in 32 bits.
  const Case cases[] = {
      {"nothing", "", "is too short for its header"},
      {"a header cut short", Header{}.bytes().substr(0, 39), "is too short for its header"},
      {"a version 5 header cut short", Header{.size = 124}.bytes().substr(0, 100),
       "is too short for its header"},
      {"the core header of OS/2", with({.size = 12}), "has an unknown header (12 bytes)"},
      {"", with({.size = 64}), "has an unknown header (64 bytes)"},
      {"", with({.size = 0xffffffff}), "has an unknown header (4294967295 bytes)"},
      {"", with({.planes = 2}), "has more than one plane"},
      {"", with({.bits = 0}), "has 0 bits per pixel"},
      {"", with({.bits = 2}), "has 2 bits per pixel"},
      {"", with({.bits = 48}), "has 48 bits per pixel"},
      {"run-length", with({.bits = 8, .compression = 1}, 1024), "is compressed (1)"},
      {"", with({.bits = 4, .compression = 2}, 64), "is compressed (2)"},
      {"JPEG", with({.compression = 4}), "is compressed (4)"},
      {"PNG", with({.compression = 5}), "is compressed (5)"},
      {"", with({.compression = 99}), "is compressed (99)"},
      {"masks for 24 bits", with({.compression = kBitFields}, 12), "has colour masks"},
      {"", with({.width = 0}), "is 0 by 2 pixels"},
      {"", with({.width = -3}), "is -3 by 2 pixels"},
      {"", with({.height = 0}), "is 3 by 0 pixels"},
      {"", with({.height = INT32_MIN}), "is 3 by -2147483648 pixels"},
      {"", with({.width = (1 << 20) + 1}), "is 1048577 by 2 pixels"},
      {"", with({.height = -(1 << 20) - 1}), "is 3 by -1048577 pixels"},
      {"", with({.bits = 8, .colours_used = 257}, 257 * 4), "has more colours than its depth"},
      {"", with({.bits = 1, .colours_used = 3}, 3 * 4), "has more colours than its depth"},
      // One byte short, in each part.
      {"the last row", with({}).substr(0, 40 + 23), "holds 63 bytes where its header needs 64"},
      {"the masks", with({.bits = 32, .compression = kBitFields}), "where its header needs 76"},
      {"the colours", Header{.bits = 8}.bytes() + std::string(1023 + 2 * 4, 'c'),
       "holds 1071 bytes where its header needs 1072"},
      {"a colour table of 2^32 entries", with({.bits = 32, .colours_used = 0xffffffff}),
       "where its header needs 17179869244"},
      {"rows the size claims", with({.width = 1 << 20, .height = 1 << 20, .bits = 32}),
       "where its header needs 4398046511144"},
  };
  for (const Case& c : cases) {
    Expected<std::string> file = bmp_file_from_dib(c.dib);
    ASSERT_FALSE(file) << c.what << " " << c.why;
    // Searching backwards from position 0 can match at the start alone, so this checks the prefix.
    // The reason may stand anywhere after it.
    EXPECT_EQ(file.error().rfind("the bitmap on the clipboard ", 0), 0u) << file.error();
    EXPECT_NE(file.error().find(c.why), std::string::npos) << c.what << ": " << file.error();
  }
}

TEST(DeviceIndependentBitmapTest, AColourProfileOutsideTheBytesIsDropped) {
  constexpr std::uint32_t kSrgb = 0x73524742, kEmbedded = 0x4D424544, kLinked = 0x4C494E4B;
  constexpr std::uint32_t kCalibrated = 0;
  struct Case {
    std::uint32_t size, space, kept_space;
  };
  const Case cases[] = {
      {124, kEmbedded, kSrgb}, {124, kLinked, kSrgb},           {108, kEmbedded, kSrgb},
      {124, kSrgb, kSrgb},     {124, kCalibrated, kCalibrated},
  };
  for (const Case& c : cases) {
    std::string dib = Header{.size = c.size}.bytes() + std::string(2 * 12, 'p');
    put32(dib, 56, c.space);
    // The fields at 112 and 116 exist in the 124-byte header. After a 108-byte one these offsets
    // already lie in the pixels, so writing there would change the picture.
    if (c.size == 124) {
      put32(dib, 112, 0x7fffffff);  // where the profile would be, far past the end
      put32(dib, 116, 4096);
    }
    Expected<std::string> file = bmp_file_from_dib(dib);
    ASSERT_TRUE(file) << file.error();
    EXPECT_EQ(get32(*file, 14 + 56), c.kept_space);
    // Replacing the colour space must also clear the offset and size of the profile, or the file
    // would still point at bytes it does not hold. Where the space is kept, the two fields are not
    // checked.
    if (c.size == 124 && c.space != c.kept_space) {
      EXPECT_EQ(get32(*file, 14 + 112), 0u);
      EXPECT_EQ(get32(*file, 14 + 116), 0u);
    }
  }
}

}  // namespace
}  // namespace bfs
