#include "login/login_paths.h"

#include <algorithm>

#include "text/printable.h"

namespace bfs {

Expected<std::string> default_login_folder(const FolderSources& sources) {
  if (sources.windows) {
    if (sources.appdata.empty()) return Error{"%APPDATA% is not set"};
    return folder_file(sources.appdata, "bfs-upload", true);
  }
  // XDG's base-directory rules ignore a relative value.
  if (sources.xdg_config_home.starts_with('/')) {
    return folder_file(sources.xdg_config_home, "bfs-upload", false);
  }
  if (sources.home.empty()) return Error{"the home directory is not known"};
  return folder_file(folder_file(sources.home, ".config", false), "bfs-upload", false);
}

std::string folder_file(std::string_view folder, std::string_view name, bool windows) {
  const char separator = windows ? '\\' : '/';
  std::string path(folder);
  while (path.size() > 1 && (path.back() == '/' || (windows && path.back() == '\\'))) {
    path.pop_back();
  }
  if (path.empty() || (path.back() != '/' && !(windows && path.back() == '\\'))) {
    path += separator;
  }
  return path + std::string(name);
}

std::string shell_word(std::string_view word, bool windows) {
  auto plain = [windows](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("@%+=:,./_-").find(c) != std::string_view::npos ||
           (windows && c == '\\') || (windows && static_cast<unsigned char>(c) >= 0x80);
  };
  if (!word.empty() && std::all_of(word.begin(), word.end(), plain)) return std::string(word);
  const char quote = windows ? '"' : '\'';
  std::string quoted(1, quote);
  for (char c : word) {
    if (c == '\'' && !windows) {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += quote;
  return quoted;
}

std::string paste_command(std::string_view program, std::string_view sessdata_path,
                          std::string_view bili_jct_path, bool windows) {
  return shell_word(program, windows) + " " +
         shell_word("token=@" + std::string(sessdata_path), windows) + " " +
         shell_word("csrf=@" + std::string(bili_jct_path), windows);
}

bool fits_one_line(std::string_view path) { return printable_text(path) == path; }

}  // namespace bfs
