/*
 * Creates folders and files that only the current user may open, and replaces files so that a
 * failure leaves the old one in place. The access list goes in with the create call itself, so
 * nothing lies open to others even for a moment. New content is staged under a temporary name
 * beside its target, flushed, then renamed over it. Before that, a KeptFile can hold on to the old
 * file, as a second name or a copy, to rename it back later. Destructors remove temporary names
 * that no rename has used up.
 */
#include <windows.h>
// After windows.h:
#include <sddl.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "platform/private_files.h"
#include "platform/random.h"
#include "platform/wide_text_win.h"
#include "platform/windows_error_text.h"

namespace bfs {
namespace {

// For memory that Windows allocates and leaves to the caller to release with LocalFree: the SID
// text and the security descriptor.
struct LocalDeleter {
  void operator()(void* memory) const { LocalFree(memory); }
};

// unique_ptr skips only null, and INVALID_HANDLE_VALUE is not null: check for it before wrapping a
// handle.
struct HandleCloser {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// The current user's SID as text ("S-1-5-21-..."), or "" when it cannot be read.
std::wstring current_user_sid() {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return {};
  Handle token(raw);
  DWORD size = 0;
  // Fails by design: without a buffer it only reports the size needed, which varies with the SID.
  GetTokenInformation(raw, TokenUser, nullptr, 0, &size);
  if (size == 0) return {};
  std::vector<unsigned char> buffer(size);
  if (!GetTokenInformation(raw, TokenUser, buffer.data(), size, &size)) return {};
  wchar_t* text = nullptr;
  // The SID pointer points into buffer, which must therefore outlive this call.
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
    return {};
  }
  std::unique_ptr<wchar_t, LocalDeleter> owned(text);
  return text;
}

// Security attributes that give the current user full access and nobody else any, with no
// access inherited from the folder above ("P"); a folder passes its list on to what it holds.
class PrivateAccess {
 public:
  explicit PrivateAccess(bool folder) {
    std::wstring sid = current_user_sid();
    if (sid.empty()) return;
    // For a folder "D:P(A;OICI;FA;;;S-1-5-21-...)", for a file the same with an empty flags field.
    // OICI hands the entry on to files and subfolders; FA is full access.
    std::wstring sddl = L"D:P(A;" + std::wstring(folder ? L"OICI" : L"") + L";FA;;;" + sid + L")";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                              &descriptor, nullptr)) {
      return;
    }
    descriptor_.reset(descriptor);
    attributes_.nLength = sizeof attributes_;
    // A bare pointer into what descriptor_ owns: this object must live until the create call has
    // returned.
    attributes_.lpSecurityDescriptor = descriptor;
    attributes_.bInheritHandle = FALSE;
  }

  // Null when the list could not be made: the caller fails rather than write an open file.
  SECURITY_ATTRIBUTES* get() { return descriptor_ ? &attributes_ : nullptr; }

 private:
  std::unique_ptr<void, LocalDeleter> descriptor_;
  SECURITY_ATTRIBUTES attributes_{};
};

bool is_separator(char c) { return c == '\\' || c == '/'; }

// "C:\a\b\" gives "C:\a", "\a" gives "\" and a bare "a" gives ".".
std::string parent_of(std::string_view path) {
  while (path.size() > 1 && is_separator(path.back())) path.remove_suffix(1);
  std::size_t separator = path.find_last_of("\\/");
  if (separator == std::string_view::npos) return ".";
  return std::string(path.substr(0, separator + (separator == 0 ? 1 : 0)));
}

// Takes the error of a failed attributes query. Anything but the two "not found" codes counts as
// existing, so a file that merely cannot be looked at is not mistaken for an absent one.
bool exists(DWORD attributes_error) {
  return attributes_error != ERROR_FILE_NOT_FOUND && attributes_error != ERROR_PATH_NOT_FOUND;
}

// Tries the full path first and climbs only when the parent is missing: with just "C:\a" there,
// "C:\a\b\c" fails, "C:\a\b" is made, then "C:\a\b\c" again. A folder that already exists keeps
// its own access list.
Status make_folder(const std::string& folder, PrivateAccess& access, int depth) {
  if (CreateDirectoryW(to_wide(folder).c_str(), access.get())) return ok();
  DWORD error = GetLastError();
  if (error == ERROR_ALREADY_EXISTS || error == ERROR_ACCESS_DENIED) {
    // A drive's root answers "access denied" to a new folder of its own name.
    DWORD attributes = GetFileAttributesW(to_wide(folder).c_str());
    // A plain file of that name also answers "already exists"; it falls through to the error
    // below.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      return ok();
    }
  }
  std::string parent = parent_of(folder);
  // The parent must be shorter, or the climb would not end: "a" has the parent ".", which is no
  // shorter. The depth also bounds the retries if parents keep vanishing.
  if (error != ERROR_PATH_NOT_FOUND || parent == folder || parent.size() >= folder.size() ||
      depth > 4096) {
    return Error{"mkdir " + folder + ": " + windows_error_text(error)};
  }
  if (Status made = make_folder(parent, access, depth + 1); !made) return made;
  return make_folder(folder, access, depth + 1);
}

// "<folder>\<name>", one separator between.
std::string folder_entry(std::string_view folder, std::string_view name) {
  std::string path(folder);
  if (!path.empty() && !is_separator(path.back())) path += '\\';
  return path + std::string(name);
}

std::string random_suffix() {
  unsigned char bytes[8] = {};
  // Without random bytes, the clock and process number vary the name. A clash overwrites nothing:
  // CREATE_NEW and CreateHardLinkW refuse a name in use.
  if (!fill_random(bytes, sizeof bytes)) {
    bytes[0] = static_cast<unsigned char>(GetTickCount());
    bytes[1] = static_cast<unsigned char>(GetCurrentProcessId());
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string suffix;
  for (unsigned char byte : bytes) {
    suffix += kHex[byte >> 4];
    suffix += kHex[byte & 15];
  }
  return suffix;
}

}  // namespace

Expected<PrivateFolder> make_private_folder(const std::string& folder) {
  PrivateAccess access(true);
  if (access.get() == nullptr) {
    return Error{"mkdir " + folder + ": " + windows_error_text(GetLastError())};
  }
  if (Status made = make_folder(folder, access, 0); !made) return Error{made.error()};
  return PrivateFolder{};
}

// The open handle is the lock; nothing is written to the file. Windows closes the handle when a
// process ends, so a crash leaves no lock behind.
Expected<FolderLock> FolderLock::take(const std::string& folder,
                                      std::chrono::milliseconds patience) {
  constexpr auto kRetry = std::chrono::milliseconds(20);
  PrivateAccess access(false);
  if (access.get() == nullptr) {
    return Error{"lock " + folder + ": " + windows_error_text(GetLastError())};
  }
  const std::wstring path = to_wide(folder_entry(folder, ".lock"));
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    // Unshared: while this handle is open, no other can be. A file whose last handle has just
    // closed may still be on its way out ("access denied"): its turn comes soon.
    HANDLE raw = CreateFileW(path.c_str(), GENERIC_WRITE | DELETE, 0, access.get(), OPEN_ALWAYS,
                             FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (raw != INVALID_HANDLE_VALUE) return FolderLock(reinterpret_cast<std::intptr_t>(raw));
    const DWORD error = GetLastError();
    if (error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED) {
      return Error{"lock " + folder + ": " + windows_error_text(error)};
    }
    // Checked after the attempt, so a patience of 0 still tries once. With 50 ms the tries come at
    // about 0, 20, 40 and 60 ms.
    if (std::chrono::steady_clock::now() >= deadline) {
      return Error{"lock " + folder + ": another login is writing its files there"};
    }
    std::this_thread::sleep_for(kRetry);
  }
}

// -1 marks a lock that was moved from, so that only the new owner closes the handle.
FolderLock::FolderLock(FolderLock&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }

FolderLock::~FolderLock() {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

// Only looks, and an absent target is fine. Things may change afterwards, so replace_target()
// still reports failures of its own.
Status check_replaceable(const std::string& target) {
  const DWORD attributes = GetFileAttributesW(to_wide(target).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    if (!exists(error)) return ok();
    return Error{"replace " + target + ": " + windows_error_text(error)};
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    return Error{"replace " + target + ": it is a folder, not a file"};
  }
  if (attributes & FILE_ATTRIBUTE_READONLY) {
    return Error{"replace " + target + ": it is read-only"};
  }
  return ok();
}

// Leaves the target untouched: the content becomes visible under its name only through
// replace_target().
Expected<StagedFile> StagedFile::write(const std::string& target, std::string_view content) {
  PrivateAccess access(false);
  if (access.get() == nullptr) {
    return Error{"write " + target + ": " + windows_error_text(GetLastError())};
  }
  std::string temporary = target + ".new-" + random_suffix();
  // FlushFileBuffers below puts it on disk before the rename can make it the file.
  HANDLE raw = CreateFileW(to_wide(temporary).c_str(), GENERIC_WRITE, 0, access.get(), CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (raw == INVALID_HANDLE_VALUE) {
    return Error{"write " + target + ": " + windows_error_text(GetLastError())};
  }
  // Declared before the handle's owner, so destroyed after it: on an early return the file is
  // closed first and can then be deleted, which its unshared handle would prevent.
  StagedFile staged(target, temporary);
  Handle file(raw);
  while (!content.empty()) {
    DWORD written = 0;
    // WriteFile takes a 32-bit length, so content goes in pieces of at most 1 MiB: 2.5 MiB takes
    // three writes if none falls short.
    DWORD piece = static_cast<DWORD>(std::min<std::size_t>(content.size(), 1u << 20));
    // A write that succeeds with 0 bytes would otherwise repeat forever.
    if (!WriteFile(raw, content.data(), piece, &written, nullptr) || written == 0) {
      return Error{"write " + target + ": " + windows_error_text(GetLastError())};
    }
    content.remove_prefix(written);
  }
  if (!FlushFileBuffers(raw)) {
    return Error{"write " + target + ": " + windows_error_text(GetLastError())};
  }
  return staged;
}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : target_(std::move(other.target_)), temporary_(std::move(other.temporary_)) {
  // A moved-from string may keep its text, and the old object's destructor would then delete the
  // new owner's file.
  other.temporary_.clear();
}

StagedFile::~StagedFile() {
  if (!temporary_.empty()) DeleteFileW(to_wide(temporary_).c_str());
}

Status StagedFile::replace_target() {
  // Both names share a folder, so this is a rename and not a copy. On failure temporary_ stays set
  // and the destructor removes the file.
  if (!MoveFileExW(to_wide(temporary_).c_str(), to_wide(target_).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return Error{"rename " + target_ + ": " + windows_error_text(GetLastError())};
  }
  temporary_.clear();
  return ok();
}

// Ends in one of three states: a link, a copy, or neither, which means that there was no file. A
// link preserves the old content because replace_target() swaps the name and never writes into the
// old file.
Expected<KeptFile> KeptFile::keep(const std::string& target) {
  if (GetFileAttributesW(to_wide(target).c_str()) == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    if (!exists(error)) return KeptFile(target, "", std::nullopt);
    return Error{"keep " + target + ": " + windows_error_text(error)};
  }
  // Only a name already taken leads to another try; after eight of those the copy is used as well.
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::string link = target + ".old-" + random_suffix();
    if (CreateHardLinkW(to_wide(link).c_str(), to_wide(target).c_str(), nullptr)) {
      return KeptFile(target, std::move(link), std::nullopt);
    }
    const DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS) continue;
    if (error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED ||
        error == ERROR_TOO_MANY_LINKS) {
      break;  // no second names here (FAT): a copy
    }
    return Error{"keep " + target + ": " + windows_error_text(error)};
  }
  Expected<StagedFile> copy = copy_beside(target);
  if (!copy) return Error{copy.error()};
  return KeptFile(target, "", std::move(*copy));
}

KeptFile::KeptFile(KeptFile&& other) noexcept
    : target_(std::move(other.target_)),
      link_(std::move(other.link_)),
      copy_(std::move(other.copy_)) {
  other.link_.clear();
  // A moved-from optional still holds a value, which would send put_back() down the copy's path.
  other.copy_.reset();
}

// Deletes just the extra name; the file under the target's name stays. An unused copy is removed
// by StagedFile's own destructor.
KeptFile::~KeptFile() {
  if (!link_.empty()) DeleteFileW(to_wide(link_).c_str());
}

// Meant to succeed once: afterwards link_ and copy_ are both empty, the same state as "there was
// no file", in which a further call deletes the target.
Status KeptFile::put_back() {
  if (copy_) {
    Status back = copy_->replace_target();
    if (back) copy_.reset();
    return back;
  }
  // There was no file at keep(), so putting back means removing whatever has been put there since;
  // finding nothing is success too.
  if (link_.empty()) {
    if (DeleteFileW(to_wide(target_).c_str())) return ok();
    const DWORD error = GetLastError();
    if (!exists(error)) return ok();
    return Error{"remove " + target_ + ": " + windows_error_text(error)};
  }
  if (!MoveFileExW(to_wide(link_).c_str(), to_wide(target_).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return Error{"rename " + target_ + ": " + windows_error_text(GetLastError())};
  }
  link_.clear();
  return ok();
}

}  // namespace bfs
