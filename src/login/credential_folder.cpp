#include "login/credential_folder.h"

#include <utility>

#include "login/login_paths.h"
#include "platform/environment.h"
#include "platform/home_directory.h"
#include "platform/paths.h"

namespace bfs {
namespace {

#ifdef _WIN32
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

}  // namespace

Expected<std::string> credential_folder(const std::optional<std::string>& given) {
  if (given) return absolute_path(*given);
  const std::string xdg = environment_variable("XDG_CONFIG_HOME");
  const std::string appdata = environment_variable("APPDATA");
  const std::string home = home_directory();
  Expected<std::string> chosen = default_login_folder({xdg, home, appdata, kWindows});
  if (!chosen) return Error{"no folder for the credential files: " + chosen.error()};
  return chosen;
}

CredentialReferences credential_references(std::string_view folder) {
  // Appended to "@", never put before: g++ 12 warns wrongly about that at -O2 (-Wrestrict).
  std::string token = "@", csrf = "@";
  token += folder_file(folder, "sessdata", kWindows);
  csrf += folder_file(folder, "bili_jct", kWindows);
  return {std::move(token), std::move(csrf)};
}

}  // namespace bfs
