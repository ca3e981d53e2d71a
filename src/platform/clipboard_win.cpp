// The Windows clipboard: the PNG that browsers and image editors put there when there is
// one, else the bitmap that every program's image gives (CF_DIBV5, CF_DIB), made into a PNG
// by the Windows Imaging Component.
#include <objidl.h>
#include <wincodec.h>
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string_view>

#include "clipboard/device_independent_bitmap.h"
#include "platform/clipboard.h"
#include "platform/windows_error_text.h"

namespace bfs {
namespace {

// Another program may hold the clipboard open for a moment (a clipboard manager reading what
// was just copied): a few tries, half a second at most.
constexpr int kOpenTries = 20;
constexpr DWORD kOpenPause = 25;  // milliseconds

constexpr int kMostFormats = 1000;  // a clipboard lists a few dozen at most

constexpr char kFailed[] = "cannot read the clipboard: ";
constexpr char kNoImage[] = "there is no image on the clipboard";
constexpr std::string_view kPngSignature("\x89PNG\r\n\x1a\n", 8);

// The clipboard, open while the object lives.
class OpenClipboardLock {
 public:
  OpenClipboardLock() {
    for (int attempt = 0; attempt < kOpenTries && !opened_; ++attempt) {
      if (attempt > 0) Sleep(kOpenPause);
      opened_ = OpenClipboard(nullptr) != 0;
    }
  }
  ~OpenClipboardLock() {
    if (opened_) CloseClipboard();
  }
  OpenClipboardLock(const OpenClipboardLock&) = delete;
  OpenClipboardLock& operator=(const OpenClipboardLock&) = delete;

  bool opened() const { return opened_; }

 private:
  bool opened_ = false;
};

// A global memory block's bytes, locked while the object lives.
class LockedMemory {
 public:
  explicit LockedMemory(HGLOBAL memory)
      : memory_(memory), data_(memory ? GlobalLock(memory) : nullptr) {}
  ~LockedMemory() {
    if (data_ != nullptr) GlobalUnlock(memory_);
  }
  LockedMemory(const LockedMemory&) = delete;
  LockedMemory& operator=(const LockedMemory&) = delete;

  // Nothing when the block cannot be locked.
  std::optional<std::string_view> bytes() const {
    if (data_ == nullptr) return std::nullopt;
    return std::string_view(static_cast<const char*>(data_), GlobalSize(memory_));
  }

 private:
  HGLOBAL memory_;
  void* data_;
};

// A COM interface pointer, released when it goes.
template <typename Interface>
class ComPointer {
 public:
  ComPointer() = default;
  ~ComPointer() {
    if (pointer_ != nullptr) pointer_->Release();
  }
  ComPointer(const ComPointer&) = delete;
  ComPointer& operator=(const ComPointer&) = delete;

  Interface* get() const { return pointer_; }
  Interface* operator->() const { return pointer_; }
  // For a call that hands out a new pointer; any held before is released.
  Interface** put() {
    if (pointer_ != nullptr) pointer_->Release();
    pointer_ = nullptr;
    return &pointer_;
  }
  void** put_void() { return reinterpret_cast<void**>(put()); }

 private:
  Interface* pointer_ = nullptr;
};

// COM on this thread while the object lives. A thread that already has it in another mode
// can use it as it is.
class ComSession {
 public:
  ComSession() : result_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
  ~ComSession() {
    if (SUCCEEDED(result_)) CoUninitialize();
  }
  ComSession(const ComSession&) = delete;
  ComSession& operator=(const ComSession&) = delete;

  HRESULT result() const { return result_ == RPC_E_CHANGED_MODE ? S_OK : result_; }

 private:
  HRESULT result_;
};

Error com_failure(const char* step, HRESULT result) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
  return Error{std::string(kFailed) + step + ": " +
               windows_error_text(static_cast<unsigned long>(result)) + " (" + code + ")"};
}

Error too_large(std::uint64_t limit) {
  return Error{"the image on the clipboard is larger than " + std::to_string(limit) + " bytes"};
}

// The bytes of a clipboard format, when it is offered and they begin with `signature`; an
// error when there are more than `limit`. The clipboard is open.
Expected<std::optional<std::string>> offered_bytes(UINT format, std::string_view signature,
                                                   std::uint64_t limit) {
  if (format == 0 || !IsClipboardFormatAvailable(format)) return std::optional<std::string>();
  LockedMemory memory(GetClipboardData(format));
  std::optional<std::string_view> bytes = memory.bytes();
  if (!bytes || !bytes->starts_with(signature)) return std::optional<std::string>();
  if (bytes->size() > limit) return too_large(limit);
  return std::optional<std::string>(*bytes);
}

// CF_DIBV5 or CF_DIB, whichever the clipboard lists first. Windows makes each from the other
// (and both from a program's CF_BITMAP) when asked; formats are listed in the order programs
// put them there, so the first is the bitmap as it was given, not one made from it.
// The clipboard is open.
UINT bitmap_format() {
  UINT format = 0;
  for (int listed = 0; listed < kMostFormats; ++listed) {
    format = EnumClipboardFormats(format);
    if (format == 0 || format == CF_DIBV5 || format == CF_DIB) return format;
  }
  return 0;
}

// The PNG file of a BMP file, made by the Windows Imaging Component.
Expected<std::string> png_from_bmp(const std::string& bmp, std::uint64_t limit) {
  ComSession com;
  if (FAILED(com.result())) return com_failure("starting COM", com.result());
  ComPointer<IWICImagingFactory> factory;
  HRESULT result = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_IWICImagingFactory, factory.put_void());
  if (FAILED(result)) return com_failure("the Windows Imaging Component", result);

  ComPointer<IWICStream> input;
  ComPointer<IWICBitmapDecoder> decoder;
  ComPointer<IWICBitmapFrameDecode> frame;
  result = factory->CreateStream(input.put());
  if (SUCCEEDED(result)) {
    result = input->InitializeFromMemory(reinterpret_cast<BYTE*>(const_cast<char*>(bmp.data())),
                                         static_cast<DWORD>(bmp.size()));
  }
  if (SUCCEEDED(result))
    result = factory->CreateDecoder(GUID_ContainerFormatBmp, nullptr, decoder.put());
  if (SUCCEEDED(result)) result = decoder->Initialize(input.get(), WICDecodeMetadataCacheOnDemand);
  if (SUCCEEDED(result)) result = decoder->GetFrame(0, frame.put());
  UINT width = 0, height = 0;
  WICPixelFormatGUID format{};
  if (SUCCEEDED(result)) result = frame->GetSize(&width, &height);
  if (SUCCEEDED(result)) result = frame->GetPixelFormat(&format);
  if (FAILED(result)) return com_failure("reading the bitmap", result);

  ComPointer<IStream> output;
  ComPointer<IWICBitmapEncoder> encoder;
  ComPointer<IWICBitmapFrameEncode> target;
  ComPointer<IPropertyBag2> options;
  ComPointer<IWICFormatConverter> converter;
  result = CreateStreamOnHGlobal(nullptr, TRUE, output.put());
  if (SUCCEEDED(result))
    result = factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, encoder.put());
  if (SUCCEEDED(result)) result = encoder->Initialize(output.get(), WICBitmapEncoderNoCache);
  if (SUCCEEDED(result)) result = encoder->CreateNewFrame(target.put(), options.put());
  if (SUCCEEDED(result)) result = target->Initialize(options.get());
  if (SUCCEEDED(result)) result = target->SetSize(width, height);
  // The encoder takes the bitmap's pixel format when PNG has it, or says which one instead.
  WICPixelFormatGUID written = format;
  if (SUCCEEDED(result)) result = target->SetPixelFormat(&written);
  IWICBitmapSource* source = frame.get();
  if (SUCCEEDED(result) && !IsEqualGUID(written, format)) {
    result = factory->CreateFormatConverter(converter.put());
    if (SUCCEEDED(result)) {
      result = converter->Initialize(frame.get(), written, WICBitmapDitherTypeNone, nullptr, 0.0,
                                     WICBitmapPaletteTypeCustom);
    }
    source = converter.get();
  }
  if (SUCCEEDED(result)) result = target->WriteSource(source, nullptr);
  if (SUCCEEDED(result)) result = target->Commit();
  if (SUCCEEDED(result)) result = encoder->Commit();
  STATSTG written_stream{};
  if (SUCCEEDED(result)) result = output->Stat(&written_stream, STATFLAG_NONAME);
  HGLOBAL memory = nullptr;
  if (SUCCEEDED(result)) result = GetHGlobalFromStream(output.get(), &memory);
  if (FAILED(result)) return com_failure("making the bitmap a PNG", result);

  const std::uint64_t size = written_stream.cbSize.QuadPart;
  if (size > limit) return too_large(limit);
  LockedMemory locked(memory);
  std::optional<std::string_view> bytes = locked.bytes();
  if (!bytes || bytes->size() < size) return Error{std::string(kFailed) + "the PNG was lost"};
  return std::string(bytes->substr(0, static_cast<std::size_t>(size)));
}

}  // namespace

Expected<ClipboardImage> read_clipboard_image(std::uint64_t limit) {
  std::optional<std::string> png, dib;
  {
    OpenClipboardLock clipboard;
    if (!clipboard.opened()) {
      return Error{std::string(kFailed) + "another program holds it open (" +
                   windows_error_text(GetLastError()) + ")"};
    }
    // Browsers and image editors offer "PNG"; some programs the media type's name.
    for (const wchar_t* name : {L"PNG", L"image/png"}) {
      Expected<std::optional<std::string>> offered =
          offered_bytes(RegisterClipboardFormatW(name), kPngSignature, limit);
      if (!offered) return Error{offered.error()};
      png = std::move(*offered);
      if (png) break;
    }
    if (!png) {
      Expected<std::optional<std::string>> offered = offered_bytes(bitmap_format(), {}, limit);
      if (!offered) return Error{offered.error()};
      dib = std::move(*offered);
    }
  }
  if (png) return ClipboardImage{std::move(*png), ".png"};
  if (!dib) return Error{kNoImage};
  Expected<std::string> bmp = bmp_file_from_dib(*dib);
  if (!bmp) return Error{bmp.error()};
  Expected<std::string> made = png_from_bmp(*bmp, limit);
  if (!made) return Error{made.error()};
  return ClipboardImage{std::move(*made), ".png"};
}

}  // namespace bfs
