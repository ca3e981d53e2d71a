/*
 * Writes the version text, matching packages to libraries by exact name, and splits a
 * "name/version" text into the entry that it prints.
 */
#include "version/version_text.h"

namespace bfs {

std::string version_text(std::string_view program_version,
                         const std::vector<LibraryVersion>& libraries,
                         std::span<const PackageVersion> packages) {
  std::string text = "bfs-upload ";
  text += program_version;
  text += '\n';
  for (const LibraryVersion& library : libraries) {
    text += library.name;
    if (!library.version.empty()) {
      text += ' ';
      text += library.version;
    }
    for (const PackageVersion& package : packages) {
      if (package.library != library.name) continue;
      text += " (Debian ";
      text += package.debian_version;
      text += ')';
      // The first match wins, so a repeated package adds no second suffix.
      break;
    }
    text += '\n';
  }
  return text;
}

LibraryVersion split_name_and_version(std::string_view text) {
  // Only the first slash splits: "A/1/2" gives "A" and "1/2".
  std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) return {std::string(text), ""};
  return {std::string(text.substr(0, slash)), std::string(text.substr(slash + 1))};
}

}  // namespace bfs
