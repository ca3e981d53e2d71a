// Files that only the current user may read, replaced whole or not at all: the credentials
// that the sign-in writes.
#pragma once

#include <string>
#include <string_view>

#include "expected.h"

namespace bfs {

// Makes `folder` and every missing folder above it, each new one the current user's alone
// (mode 0700; on Windows an access list that names the current user only). A folder that
// exists is left as it is. On failure: "mkdir <path>: <reason>".
Status make_private_folder(const std::string& folder);

// The new content of a file, written beside it under a temporary name (the user's alone, mode
// 0600) and flushed to disk. `replace_target` renames it over the file, so the file is at every
// moment either the old one or the new one, never half written. Until then the file is
// untouched, and the temporary one is removed when this goes.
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

}  // namespace bfs
