// Where the credential files of a sign-in are, for the sign-in that writes them and for the
// commands that read them (`bfs-upload upload`, `bfs-upload serve`).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "expected.h"

namespace bfs {

// DIR as given, made absolute; else the default folder of this user and system
// (login_paths.h) from the environment. On failure: "no folder for the credential files: ...".
Expected<std::string> credential_folder(const std::optional<std::string>& given = std::nullopt);

// The values that read the two files of `folder`: "@<folder>/sessdata" for token= and
// "@<folder>/bili_jct" for csrf= (credentials/credential_file.h).
struct CredentialReferences {
  std::string token;
  std::string csrf;
};
CredentialReferences credential_references(std::string_view folder);

}  // namespace bfs
