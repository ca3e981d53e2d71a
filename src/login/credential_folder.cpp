/*
 * Chooses the folder of the credential files and builds the references to them. A folder that is
 * given wins, and the environment is then not read; otherwise the environment's values go to
 * default_login_folder.
 */
#include "login/credential_folder.h"

#include "login/login_paths.h"
#include "platform/environment.h"
#include "platform/home_directory.h"
#include "platform/paths.h"

namespace bfs {
Expected<std::string> credential_folder(const std::optional<std::string>& given) {
  if (given) return absolute_path(*given);
  const std::string xdg = environment_variable("XDG_CONFIG_HOME");
  const std::string appdata = environment_variable("APPDATA");
  const std::string home = home_directory();
  // Matched by position: all of them are strings, so a swapped pair would still compile and pick a
  // wrong folder.
  Expected<std::string> chosen = default_login_folder({xdg, home, appdata, kWindows});
  if (!chosen) return Error{"no folder for the credential files: " + chosen.error()};
  return chosen;
}

namespace {

// Appended rather than `"@" + path`, which g++ 12 at -O3 mistakes for an overlapping copy
// (-Wrestrict).
std::string file_reference(std::string_view folder, std::string_view name) {
  std::string reference = "@";
  reference += folder_file(folder, name, kWindows);
  return reference;
}

}  // namespace

// For folder "/a" on a system other than Windows: "@/a/sessdata" and "@/a/bili_jct".
CredentialReferences credential_references(std::string_view folder) {
  return {file_reference(folder, "sessdata"), file_reference(folder, "bili_jct")};
}

}  // namespace bfs
