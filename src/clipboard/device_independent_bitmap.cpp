/*
 * Checks a headerless bitmap against its own header and turns it into a BMP file in one pass. The
 * fields are read first, then the offset of the pixels and the end of the last row are computed in
 * 64 bits and compared with the bytes at hand; only after that is anything copied. The small
 * readers and writers do no bounds checks, so each offset must be covered by an earlier size
 * check.
 */
#include "clipboard/device_independent_bitmap.h"

#include <cstdint>
#include <limits>

namespace bfs {
namespace {

// The header's fields (all little-endian) and values, as Windows defines them.
constexpr std::size_t kSizeAt = 0, kWidthAt = 4, kHeightAt = 8, kPlanesAt = 12, kBitsAt = 14,
                      kCompressionAt = 16, kColoursUsedAt = 32;
constexpr std::size_t kColourSpaceAt = 56, kProfileDataAt = 112, kProfileSizeAt = 116;
constexpr std::uint32_t kInfoHeader = 40, kV4Header = 108, kV5Header = 124;
constexpr std::uint32_t kRgb = 0, kBitFields = 3, kAlphaBitFields = 6;
constexpr std::uint32_t kSrgb = 0x73524742;  // 'sRGB'
constexpr std::uint32_t kProfileLinked = 0x4C494E4B, kProfileEmbedded = 0x4D424544;
constexpr std::uint64_t kLargestSide = std::uint64_t{1} << 20;
constexpr std::size_t kFileHeaderSize = 14;

std::uint32_t read32(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  // Runs from the highest byte down, so that the first byte ends up lowest: 28 00 00 00 (hex)
  // gives 40. The cast to unsigned char keeps bytes from 0x80 up from being sign-extended into the
  // higher bits.
  for (std::size_t i = 4; i-- > 0;) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

std::uint16_t read16(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                    static_cast<unsigned char>(bytes[at + 1]) << 8);
}

void write32(std::string& bytes, std::size_t at, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i) & 0xff);
}

Error malformed(const std::string& why) { return Error{"the bitmap on the clipboard " + why}; }

}  // namespace

Expected<std::string> bmp_file_from_dib(std::string_view dib) {
  // Forty bytes cover every field read below up to the colour count, which ends at byte 36, so
  // those reads need no checks of their own.
  if (dib.size() < kInfoHeader) return malformed("is too short for its header");
  const std::uint32_t header_size = read32(dib, kSizeAt);
  if (header_size != kInfoHeader && header_size != 52 && header_size != 56 &&
      header_size != kV4Header && header_size != kV5Header) {
    return malformed("has an unknown header (" + std::to_string(header_size) + " bytes)");
  }
  // The later headers are longer than the 40 bytes checked above; the colour space and profile
  // fields patched at the end lie within this size.
  if (dib.size() < header_size) return malformed("is too short for its header");

  const auto width = static_cast<std::int32_t>(read32(dib, kWidthAt));
  const auto height = static_cast<std::int32_t>(read32(dib, kHeightAt));  // < 0: top-down
  const std::uint16_t bits = read16(dib, kBitsAt);
  const std::uint32_t compression = read32(dib, kCompressionAt);
  const std::uint32_t colours_used = read32(dib, kColoursUsedAt);
  if (read16(dib, kPlanesAt) != 1) return malformed("has more than one plane");
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) {
    return malformed("has " + std::to_string(bits) + " bits per pixel");
  }
  const bool masks = compression == kBitFields || compression == kAlphaBitFields;
  if (compression != kRgb && !masks) {
    return malformed("is compressed (" + std::to_string(compression) + ")");
  }
  if (masks && bits != 16 && bits != 32) return malformed("has colour masks for its depth");
  // Widened before negating: -INT32_MIN does not fit.
  const std::int64_t rows = height < 0 ? -std::int64_t{height} : height;
  if (width <= 0 || rows == 0 || width > std::int64_t{kLargestSide} ||
      rows > std::int64_t{kLargestSide}) {
    return malformed("is " + std::to_string(width) + " by " + std::to_string(height) + " pixels");
  }

  // The masks follow a 40-byte header; later headers hold them.
  std::uint64_t pixels_at = header_size;
  // The masks are 32-bit words, three or four of them: a 40-byte header with kBitFields puts the
  // next part at 40 + 12 = 52.
  if (header_size == kInfoHeader && masks) pixels_at += compression == kBitFields ? 12 : 16;
  std::uint64_t colours = colours_used;
  // A count of 0 means a full table at these depths: 4 bits per pixel gives 16 entries, and a
  // count of 17 is refused. At higher depths the count is taken as it stands, and 0 means no
  // table.
  if (bits <= 8) {
    const std::uint64_t most = std::uint64_t{1} << bits;
    if (colours > most) return malformed("has more colours than its depth holds");
    if (colours == 0) colours = most;
  }
  // Each table entry takes 4 bytes. With a 40-byte header, 8 bits per pixel and a count of 0, the
  // pixels start at 40 + 4 * 256 = 1064.
  pixels_at += 4 * colours;
  // Rows are padded to whole 32-bit words. At most 2^22 bytes each, 2^20 of them: no overflow.
  const std::uint64_t row_size = (static_cast<std::uint64_t>(width) * bits + 31) / 32 * 4;
  // A row 5 pixels wide at 24 bits has 120 bits, and (120 + 31) / 32 * 4 makes that 16 bytes.
  const std::uint64_t end = pixels_at + row_size * static_cast<std::uint64_t>(rows);
  if (end > dib.size()) {
    return malformed("holds " + std::to_string(dib.size()) + " bytes where its header needs " +
                     std::to_string(end));
  }
  // The file header stores the total size and the pixel offset in 32 bits, so this must come
  // before the narrowing casts below.
  if (end + kFileHeaderSize > std::numeric_limits<std::uint32_t>::max()) {
    return malformed("is too large for a BMP file");
  }

  std::string file(kFileHeaderSize, '\0');
  file[0] = 'B';
  file[1] = 'M';
  // The size at byte 2 and the pixel offset at byte 10 both count from the start of the file,
  // hence the added 14: pixels at 1064 in the bitmap are at 1078 here. Bytes 6 to 9 stay zero.
  write32(file, 2, static_cast<std::uint32_t>(kFileHeaderSize + end));
  write32(file, 10, static_cast<std::uint32_t>(kFileHeaderSize + pixels_at));
  file.append(dib.substr(0, static_cast<std::size_t>(end)));
  if (header_size >= kV4Header) {
    // Offsets within the bitmap shift by 14 now that the file header precedes it.
    const std::size_t space = kFileHeaderSize + kColourSpaceAt;
    const std::uint32_t colour_space = read32(file, space);
    if (colour_space == kProfileLinked || colour_space == kProfileEmbedded) {
      write32(file, space, kSrgb);
      // Only the 124-byte header reaches as far as these two fields; in a 108-byte one the same
      // offsets would overwrite colours or pixels.
      if (header_size == kV5Header) {
        write32(file, kFileHeaderSize + kProfileDataAt, 0);
        write32(file, kFileHeaderSize + kProfileSizeAt, 0);
      }
    }
  }
  return file;
}

}  // namespace bfs
