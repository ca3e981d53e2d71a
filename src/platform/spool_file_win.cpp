/*
 * Keeps spooled bytes in a temporary file that Windows deletes when its handle closes. Every read
 * and write names its own position: append() writes at size_, read_at() reads where it is told.
 * The handle is not opened for overlapped use, so each call finishes before it returns and the
 * local OVERLAPPED may go away.
 */
#include <windows.h>

#include <algorithm>
#include <array>
#include <cstdio>

#include "platform/random.h"
#include "platform/spool_file.h"
#include "platform/windows_error_text.h"

namespace bfs {
namespace {

HANDLE as_handle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// "bfs-upload-<32 hexadecimal digits>.tmp" in the user's temporary folder.
std::wstring fresh_path() {
  std::array<wchar_t, MAX_PATH + 1> folder{};
  const DWORD length = GetTempPathW(static_cast<DWORD>(folder.size()), folder.data());
  // When the buffer is too small, the result is the size needed, not a length. An empty path tells
  // create() of the failure.
  if (length == 0 || length > folder.size()) return {};
  std::array<unsigned char, 16> random{};
  if (!fill_random(random.data(), random.size())) return {};
  std::wstring path(folder.data(), length);
  path += L"bfs-upload-";
  for (unsigned char byte : random) {
    // Two digits and the terminating null.
    wchar_t digits[3];
    std::swprintf(digits, 3, L"%02x", byte);
    path += digits;
  }
  return path + L".tmp";
}

// The position of a read or write of its own, so that reads and appends never move each other.
OVERLAPPED at(std::uint64_t offset) {
  // Splits the 64-bit offset into halves: 0x100000005 becomes Offset 5 and OffsetHigh 1.
  OVERLAPPED position{};
  position.Offset = static_cast<DWORD>(offset & 0xffffffffu);
  position.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return position;
}

}  // namespace

Expected<std::shared_ptr<SpoolFile>> SpoolFile::create() {
  const std::wstring path = fresh_path();
  if (path.empty()) return Error{"create a temporary file: no temporary folder or random name"};
  // Unshared, so nobody else opens it while it lives; deleted when its handle closes.
  HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return Error{"create a temporary file: " + windows_error_text(GetLastError())};
  }
  return std::shared_ptr<SpoolFile>(new SpoolFile(reinterpret_cast<std::intptr_t>(handle)));
}

SpoolFile::~SpoolFile() { CloseHandle(as_handle(handle_)); }

Status SpoolFile::append(std::string_view bytes) {
  while (!bytes.empty()) {
    // WriteFile takes a 32-bit length; the loop carries anything beyond 1 GiB into further writes.
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD wrote = 0;
    OVERLAPPED position = at(size_);
    if (!WriteFile(as_handle(handle_), bytes.data(), wanted, &wrote, &position)) {
      return Error{"write a temporary file: " + windows_error_text(GetLastError())};
    }
    bytes.remove_prefix(wrote);
    // Also the position of the next write, so it must advance by what was really written.
    size_ += wrote;
  }
  return ok();
}

Expected<std::size_t> SpoolFile::read_at(std::uint64_t offset, char* buffer,
                                         std::size_t capacity) const {
  // A larger capacity just gets a short read; SpooledPart::read() goes on from where it stopped.
  const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(capacity, 1u << 30));
  DWORD got = 0;
  OVERLAPPED position = at(offset);
  if (!ReadFile(as_handle(handle_), buffer, wanted, &got, &position)) {
    const DWORD error = GetLastError();
    // With an explicit position at or past the end, ReadFile fails with this code; callers get 0
    // bytes, as at any end of file.
    if (error == ERROR_HANDLE_EOF) return std::size_t{0};
    return Error{windows_error_text(error)};
  }
  return static_cast<std::size_t>(got);
}

}  // namespace bfs
