// Files that only the current user may read, replaced whole or not at all: the credentials
// that the sign-in writes, in a folder of the user's own.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "expected.h"

namespace bfs {

// What make_private_folder found.
struct PrivateFolder {
  // The mode of a folder of the user's own that others could use (group or other bits), before
  // it was set to 0700. Never on Windows, where the folder's access list is left as it is.
  std::optional<unsigned> narrowed_from;
};

// Makes `folder` and every missing folder above it, each new one the current user's alone
// (mode 0700; on Windows an access list that names the current user only). A folder that
// exists must be one (not a file); on POSIX systems one that its group or others may use is
// set to 0700 when it is the user's, and refused when it is someone else's.
// On failure: "mkdir <path>: <reason>".
Expected<PrivateFolder> make_private_folder(const std::string& folder);

// While it lives, no other FolderLock of the same folder does, in this process or another:
// two sign-ins that write into one folder take turns. It waits up to `patience` for its turn.
// POSIX systems lock the folder itself (flock); Windows holds "<folder>\.lock" open, unshared,
// and deletes it on close. On failure: "lock <path>: <reason>".
class FolderLock {
 public:
  static Expected<FolderLock> take(const std::string& folder,
                                   std::chrono::milliseconds patience = std::chrono::seconds(10));

  FolderLock(FolderLock&& other) noexcept;
  FolderLock& operator=(FolderLock&&) = delete;
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  ~FolderLock();

 private:
  explicit FolderLock(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_;  // a file descriptor, or a Windows HANDLE; -1 once moved from
};

// Whether a file renamed onto `target` can replace it: there is none, or it is a file (a
// symbolic link is replaced itself), not a folder; on Windows not a read-only one either.
// On failure: "replace <path>: <reason>".
Status check_replaceable(const std::string& target);

// The new content of a file, written beside it under a temporary name (the user's alone, mode
// 0600) and flushed to disk (fsync) before it can take the file's place. `replace_target`
// renames it over the file, so the file is at every moment either the old one or the new one,
// never half written. Until then the file is untouched, and the temporary one is removed when
// this goes.
class StagedFile {
 public:
  // On failure: "write <path>: <reason>", with nothing left behind.
  static Expected<StagedFile> write(const std::string& target, std::string_view content);

  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&&) = delete;
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  ~StagedFile();

  // On failure: "rename <path>: <reason>"; the file is then untouched.
  Status replace_target();

 private:
  StagedFile(std::string target, std::string temporary)
      : target_(std::move(target)), temporary_(std::move(temporary)) {}

  std::string target_;
  std::string temporary_;  // "" once renamed or moved from
};

// A file as it is now, kept under a temporary name beside it (a second link to it; a copy
// where the file system has none), so that it can be put back after it has been replaced.
// What is kept is removed when this goes, unless it was put back.
class KeptFile {
 public:
  // Keeps `target`, or notes that there is no such file. On failure: "keep <path>: <reason>".
  static Expected<KeptFile> keep(const std::string& target);

  KeptFile(KeptFile&& other) noexcept;
  KeptFile& operator=(KeptFile&&) = delete;
  KeptFile(const KeptFile&) = delete;
  KeptFile& operator=(const KeptFile&) = delete;
  ~KeptFile();

  // The old file back in its place, over whatever is there now; where there was none, what
  // is there now is removed. On failure: "rename <path>: <reason>" or "remove <path>: ...".
  Status put_back();

 private:
  KeptFile(std::string target, std::string link, std::optional<StagedFile> copy)
      : target_(std::move(target)), link_(std::move(link)), copy_(std::move(copy)) {}

  std::string target_;
  std::string link_;                // the second name of the old file, or ""
  std::optional<StagedFile> copy_;  // its copy, where there is no second name
  // Neither of them: there was no file.
};

// A copy of `target` beside it, for a file system that gives a file no second name. Reads at
// most 1 MiB; on failure "keep <path>: <reason>".
Expected<StagedFile> copy_beside(const std::string& target);

}  // namespace bfs
