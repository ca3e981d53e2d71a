// The Windows clipboard, as programs fill it: the tests put each kind of image there and read
// it back. (The Linux clipboards are read through their tools: tests/e2e/test_clipboard.py.)
#ifdef _WIN32
#include <gtest/gtest.h>
#include <wincodec.h>
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "platform/clipboard.h"

namespace bfs {
namespace {

constexpr std::uint64_t kNoLimit = std::uint64_t{1} << 30;

// A whole PNG: 1x1, one red pixel.
const std::string kPng(
    "\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x01\0\0\0\x01\x08\x02\0\0\0\x90wS\xde"
    "\0\0\0\x0cIDAT\x08\xd7\x63\xf8\xcf\xc0\0\0\x03\x01\x01\0\x18\xdd\x8d\xb0"
    "\0\0\0\0IEND\xae\x42\x60\x82",
    69);

// What a program puts on the clipboard: each format with its bytes.
using Contents = std::vector<std::pair<UINT, std::string>>;

UINT registered(const wchar_t* name) { return RegisterClipboardFormatW(name); }

// Empties the clipboard and puts `contents` there, as a program does: from a window of its own
// (a clipboard opened without one has no owner, and takes no data).
void put_on_clipboard(const Contents& contents) {
  HWND window =
      CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  bool opened = false;
  for (int attempt = 0; attempt < 20 && !opened; ++attempt) {
    opened = OpenClipboard(window) != 0;
    if (!opened) Sleep(25);
  }
  ASSERT_TRUE(opened);
  EXPECT_TRUE(EmptyClipboard());
  for (const auto& [format, bytes] : contents) {
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes.empty() ? 1 : bytes.size());
    ASSERT_NE(memory, nullptr);
    std::memcpy(GlobalLock(memory), bytes.data(), bytes.size());
    GlobalUnlock(memory);
    // The clipboard owns the memory from here on.
    if (SetClipboardData(format, memory) == nullptr) {
      GlobalFree(memory);
      ADD_FAILURE() << "SetClipboardData(" << format << ") failed: " << GetLastError();
    }
  }
  CloseClipboard();
  DestroyWindow(window);
}

void put32(std::string& bytes, std::size_t at, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i) & 0xff);
}

// A bitmap's header (40 bytes, or 124 for the version 5 one); the rest is added by each case.
std::string dib_header(std::uint32_t size, std::int32_t width, std::int32_t height,
                       std::uint16_t bits, std::uint32_t compression) {
  std::string header(size, '\0');
  put32(header, 0, size);
  put32(header, 4, static_cast<std::uint32_t>(width));
  put32(header, 8, static_cast<std::uint32_t>(height));
  header[12] = 1;
  header[14] = static_cast<char>(bits);
  put32(header, 16, compression);
  return header;
}

// A decoded image: rows top down, each pixel as 0xAARRGGBB.
struct Pixels {
  UINT width = 0, height = 0;
  std::vector<std::uint32_t> values;
};

// The pixels of a PNG, decoded by the Windows Imaging Component into 32-bit BGRA.
Pixels decode_png(const std::string& png) {
  Pixels decoded;
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  IWICImagingFactory* factory = nullptr;
  IWICStream* stream = nullptr;
  IWICBitmapDecoder* decoder = nullptr;
  IWICBitmapFrameDecode* frame = nullptr;
  IWICFormatConverter* converter = nullptr;
  HRESULT result = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_IWICImagingFactory, reinterpret_cast<void**>(&factory));
  if (SUCCEEDED(result)) result = factory->CreateStream(&stream);
  if (SUCCEEDED(result)) {
    result = stream->InitializeFromMemory(reinterpret_cast<BYTE*>(const_cast<char*>(png.data())),
                                          static_cast<DWORD>(png.size()));
  }
  if (SUCCEEDED(result))
    result = factory->CreateDecoder(GUID_ContainerFormatPng, nullptr, &decoder);
  if (SUCCEEDED(result)) result = decoder->Initialize(stream, WICDecodeMetadataCacheOnDemand);
  if (SUCCEEDED(result)) result = decoder->GetFrame(0, &frame);
  if (SUCCEEDED(result)) result = factory->CreateFormatConverter(&converter);
  if (SUCCEEDED(result)) {
    result = converter->Initialize(frame, GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone,
                                   nullptr, 0.0, WICBitmapPaletteTypeCustom);
  }
  if (SUCCEEDED(result)) result = converter->GetSize(&decoded.width, &decoded.height);
  if (SUCCEEDED(result)) {
    decoded.values.resize(std::size_t{decoded.width} * decoded.height);
    result = converter->CopyPixels(nullptr, decoded.width * 4,
                                   static_cast<UINT>(decoded.values.size() * 4),
                                   reinterpret_cast<BYTE*>(decoded.values.data()));
  }
  EXPECT_TRUE(SUCCEEDED(result)) << std::hex << result;
  for (IUnknown* held :
       std::initializer_list<IUnknown*>{converter, frame, decoder, stream, factory}) {
    if (held != nullptr) held->Release();
  }
  CoUninitialize();
  return decoded;
}

class ClipboardTest : public ::testing::Test {
 protected:
  void TearDown() override { put_on_clipboard({}); }
};

TEST_F(ClipboardTest, PngAsABrowserOrEditorPutsIt) {
  for (const wchar_t* name : {L"PNG", L"image/png"}) {
    // A bitmap beside it, as browsers offer: the PNG is taken as it is.
    put_on_clipboard({{registered(name), kPng}, {CF_DIB, dib_header(40, 1, 1, 24, 0) + "abcd"}});
    Expected<ClipboardImage> image = read_clipboard_image(kNoLimit);
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image->bytes, kPng);
    EXPECT_EQ(image->extension, ".png");
  }
}

TEST_F(ClipboardTest, BitmapsAreMadePngs) {
  constexpr std::uint32_t kRed = 0xffff0000, kGreen = 0xff00ff00, kBlue = 0xff0000ff,
                          kWhite = 0xffffffff, kBlack = 0xff000000;
  constexpr std::uint32_t kBitFields = 3;
  // 3x2 pixels; rows are stored bottom up (a positive height), each padded to 4 bytes.
  const std::string rgb24 = dib_header(40, 3, 2, 24, 0) +
                            std::string("\xff\xff\xff\0\0\0\0\0\xff\0\0\0", 12) +  // W K R
                            std::string("\0\0\xff\0\xff\0\xff\0\0\0\0\0", 12);     // R G B
  // A screenshot: 32 bits, the three masks after the header.
  std::string masks(12, '\0');
  put32(masks, 0, 0x00ff0000);
  put32(masks, 4, 0x0000ff00);
  put32(masks, 8, 0x000000ff);
  std::string rows32;
  for (std::uint32_t pixel : {kWhite, kBlack, kRed, kRed, kGreen, kBlue}) {
    rows32 += std::string(4, '\0');
    put32(rows32, rows32.size() - 4, pixel & 0x00ffffff);  // the fourth byte unused
  }
  const std::string screenshot = dib_header(40, 3, 2, 32, kBitFields) + masks + rows32;
  // 8 bits with a colour table of four, top down.
  std::string palette(16, '\0');
  put32(palette, 0, kRed);
  put32(palette, 4, kGreen);
  put32(palette, 8, kBlue);
  put32(palette, 12, kWhite);
  std::string indexed = dib_header(40, 3, -2, 8, 0);
  put32(indexed, 32, 4);                                    // colours used
  indexed += palette + std::string("\0\1\2\0\3\3\0\0", 8);  // R G B / W W R

  struct Case {
    const char* what;
    Contents contents;
    std::vector<std::uint32_t> pixels;  // top down
  };
  const Case cases[] = {
      {"24 bits", {{CF_DIB, rgb24}}, {kRed, kGreen, kBlue, kWhite, kBlack, kRed}},
      {"32 bits with masks", {{CF_DIB, screenshot}}, {kRed, kGreen, kBlue, kWhite, kBlack, kRed}},
      {"8 bits, top down", {{CF_DIB, indexed}}, {kRed, kGreen, kBlue, kWhite, kWhite, kRed}},
      {"given as version 5",
       {{CF_DIBV5, dib_header(124, 3, 2, 24, 0) + rgb24.substr(40)}},
       {kRed, kGreen, kBlue, kWhite, kBlack, kRed}},
  };
  for (const Case& c : cases) {
    put_on_clipboard(c.contents);
    Expected<ClipboardImage> image = read_clipboard_image(kNoLimit);
    ASSERT_TRUE(image) << c.what << ": " << image.error();
    EXPECT_EQ(image->extension, ".png");
    EXPECT_EQ(image->bytes.substr(0, 8), kPng.substr(0, 8)) << c.what;
    Pixels decoded = decode_png(image->bytes);
    EXPECT_EQ(decoded.width, 3u) << c.what;
    EXPECT_EQ(decoded.height, 2u) << c.what;
    EXPECT_EQ(decoded.values, c.pixels) << c.what;
  }
}

TEST_F(ClipboardTest, NoImage) {
  const Contents cases[] = {
      {},
      {{CF_UNICODETEXT, std::string("h\0i\0\0\0", 6)}},
      // Named PNG, but not one.
      {{registered(L"PNG"), "GIF89a, or anything"}},
  };
  for (const Contents& contents : cases) {
    put_on_clipboard(contents);
    Expected<ClipboardImage> image = read_clipboard_image(kNoLimit);
    ASSERT_FALSE(image);
    EXPECT_EQ(image.error(), "there is no image on the clipboard");
  }
}

TEST_F(ClipboardTest, ABitmapWhoseHeaderClaimsMoreThanItsBytesIsRefused) {
  // 1000x1000 pixels claimed, 64 bytes given: nothing may read past them.
  put_on_clipboard({{CF_DIB, dib_header(40, 1000, 1000, 32, 0) + std::string(64, 'p')}});
  Expected<ClipboardImage> image = read_clipboard_image(kNoLimit);
  ASSERT_FALSE(image);
  EXPECT_EQ(image.error(),
            "the bitmap on the clipboard holds 104 bytes where its header needs "
            "4000040");
}

TEST_F(ClipboardTest, AnImageOverTheLimitIsRefused) {
  put_on_clipboard({{registered(L"PNG"), kPng}});
  EXPECT_TRUE(read_clipboard_image(kPng.size()));
  Expected<ClipboardImage> image = read_clipboard_image(kPng.size() - 1);
  ASSERT_FALSE(image);
  EXPECT_EQ(image.error(), "the image on the clipboard is larger than 68 bytes");
}

}  // namespace
}  // namespace bfs
#endif
