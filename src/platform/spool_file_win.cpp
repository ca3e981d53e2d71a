#include <windows.h>

#include <algorithm>
#include <array>
#include <cstdio>

#include "platform/random.h"
#include "platform/spool_file.h"
#include "platform/wide_text_win.h"
#include "platform/windows_error_text.h"

namespace bfs {
namespace {

const std::intptr_t kClosed = reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE);

HANDLE as_handle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// "bfs-upload-<32 hexadecimal digits>.tmp" in the user's temporary folder.
std::wstring fresh_path() {
  std::array<wchar_t, MAX_PATH + 1> folder{};
  DWORD length = GetTempPathW(static_cast<DWORD>(folder.size()), folder.data());
  if (length == 0 || length > folder.size()) return {};
  std::array<unsigned char, 16> random{};
  if (!fill_random(random.data(), random.size())) return {};
  std::wstring path(folder.data(), length);
  path += L"bfs-upload-";
  for (unsigned char byte : random) {
    wchar_t digits[3];
    std::swprintf(digits, 3, L"%02x", byte);
    path += digits;
  }
  return path + L".tmp";
}

}  // namespace

Expected<SpoolFile> SpoolFile::create(std::string name) {
  const std::wstring path = fresh_path();
  if (path.empty()) {
    return Error{"create a temporary file for " + name + ": no temporary folder or random name"};
  }
  // Unshared, so nobody else opens it while it lives; deleted when its handle closes.
  HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return Error{"create a temporary file for " + name + ": " + windows_error_text(GetLastError())};
  }
  return SpoolFile(reinterpret_cast<std::intptr_t>(handle), std::move(name));
}

SpoolFile::SpoolFile(SpoolFile&& other) noexcept
    : handle_(other.handle_), name_(std::move(other.name_)), size_(other.size_) {
  other.handle_ = kClosed;
}

SpoolFile::~SpoolFile() { close(); }

void SpoolFile::close() {
  if (handle_ != kClosed) CloseHandle(as_handle(handle_));
  handle_ = kClosed;
}

Status SpoolFile::append(std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD wrote = 0;
    if (!WriteFile(as_handle(handle_), bytes.data(), wanted, &wrote, nullptr)) {
      return Error{"write " + name_ + ": " + windows_error_text(GetLastError())};
    }
    bytes.remove_prefix(wrote);
    size_ += wrote;
  }
  return ok();
}

Expected<InputFile> SpoolFile::into_input() {
  LARGE_INTEGER start{};
  if (!SetFilePointerEx(as_handle(handle_), start, nullptr, FILE_BEGIN)) {
    return Error{"read " + name_ + ": " + windows_error_text(GetLastError())};
  }
  InputFile file(handle_, name_);
  handle_ = kClosed;
  return file;
}

}  // namespace bfs
