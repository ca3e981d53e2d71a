#include <windows.h>

#include <algorithm>

#include "platform/file.h"
#include "platform/wide_text_win.h"
#include "platform/windows_error_text.h"

namespace bfs {
namespace {

const std::intptr_t kClosed = reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE);

HANDLE as_handle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

Expected<InputFile> InputFile::open(const std::string& path) {
  // Windows would call "" a path that was not found; it reads better as a missing file.
  if (path.empty()) return Error{"open : " + windows_error_text(ERROR_FILE_NOT_FOUND)};
  // FILE_FLAG_BACKUP_SEMANTICS lets a directory open, so that it fails at its first read, as
  // on other systems, with a text that names the read.
  HANDLE handle =
      CreateFileW(to_wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return Error{"open " + path + ": " + windows_error_text(GetLastError())};
  }
  return InputFile(reinterpret_cast<std::intptr_t>(handle), path);
}

Expected<InputFile> InputFile::open_regular(const std::string& path) {
  if (path.empty()) return Error{"open : " + windows_error_text(ERROR_FILE_NOT_FOUND)};
  // No FILE_FLAG_BACKUP_SEMANTICS: a directory does not open.
  HANDLE handle =
      CreateFileW(to_wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return Error{"open " + path + ": " + windows_error_text(GetLastError())};
  }
  InputFile file(reinterpret_cast<std::intptr_t>(handle), path);
  // A pipe, a console or a device such as NUL is no disk file.
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return Error{"open " + path + ": not a regular file"};
  }
  return file;
}

InputFile::InputFile(InputFile&& other) noexcept
    : handle_(other.handle_), path_(std::move(other.path_)) {
  other.handle_ = kClosed;
}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = other.handle_;
    path_ = std::move(other.path_);
    other.handle_ = kClosed;
  }
  return *this;
}

InputFile::~InputFile() { close(); }

void InputFile::close() {
  if (handle_ != kClosed) CloseHandle(as_handle(handle_));  // nothing to do if closing fails
  handle_ = kClosed;
}

std::uint64_t InputFile::size_hint() const {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(as_handle(handle_), &size) || size.QuadPart < 0) return 0;
  return static_cast<std::uint64_t>(size.QuadPart);
}

std::optional<unsigned> InputFile::readable_by_others() const { return std::nullopt; }

Expected<std::size_t> InputFile::read(char* buffer, std::size_t capacity) {
  DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(capacity, 1u << 30));
  DWORD got = 0;
  if (!ReadFile(as_handle(handle_), buffer, wanted, &got, nullptr)) {
    DWORD error = GetLastError();
    if (error == ERROR_BROKEN_PIPE) return std::size_t{0};  // the writer closed its end
    return Error{"read " + path_ + ": " + windows_error_text(error)};
  }
  return static_cast<std::size_t>(got);
}

}  // namespace bfs
