/*
 * Works out the login paths and the command line to paste, purely from its arguments: the system
 * is a parameter, so the rules for Windows and for other systems can both be run anywhere.
 * default_login_folder picks the folder, folder_file joins the paths, and paste_command quotes
 * them through shell_word.
 */
#include "login/login_paths.h"

#include <algorithm>

#include "text/printable.h"

namespace bfs {

Expected<std::string> default_login_folder(const FolderSources& sources) {
  if (sources.windows) {
    if (sources.appdata.empty()) return Error{"%APPDATA% is not set"};
    if (!is_absolute_path(sources.appdata, true)) {
      return Error{"%APPDATA% is not an absolute path: " + printable_text(sources.appdata)};
    }
    return folder_file(sources.appdata, "bfs-upload", true);
  }
  // XDG's base-directory rules ignore a relative value.
  if (is_absolute_path(sources.xdg_config_home, false)) {
    return folder_file(sources.xdg_config_home, "bfs-upload", false);
  }
  if (sources.home.empty()) return Error{"the home directory is not known"};
  if (!is_absolute_path(sources.home, false)) {
    return Error{"the home directory (HOME) is not an absolute path: " +
                 printable_text(sources.home)};
  }
  // A home of "/home/u" gives "/home/u/.config/bfs-upload".
  return folder_file(folder_file(sources.home, ".config", false), "bfs-upload", false);
}

bool is_absolute_path(std::string_view path, bool windows) {
  if (!windows) return path.starts_with('/');
  auto separator = [](char c) { return c == '\\' || c == '/'; };
  // The separator after the colon is required: "C:\x" is absolute, but "C:x" depends on the
  // drive's current folder.
  const bool drive = path.size() >= 3 &&
                     ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
                     path[1] == ':' && separator(path[2]);
  // Exactly two separators and then a name, as in "\\server"; a single leading one is not
  // absolute, as it leaves the drive open.
  const bool unc =
      path.size() >= 3 && separator(path[0]) && separator(path[1]) && !separator(path[2]);
  return drive || unc;
}

std::string folder_file(std::string_view folder, std::string_view name, bool windows) {
  const char separator = windows ? '\\' : '/';
  std::string path(folder);
  // Trailing separators go, but the last character stays, so "/a//" gives "/a/name" and the root
  // "/" gives "/name", not "//name". A backslash counts only on Windows; elsewhere it is part of a
  // name.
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
  // all_of is true for an empty word, which would then vanish from the command line; it is quoted
  // instead.
  if (!word.empty() && std::all_of(word.begin(), word.end(), plain)) return std::string(word);
  const char quote = windows ? '"' : '\'';
  std::string quoted(1, quote);
  for (char c : word) {
    if (c == '\'' && !windows) {
      // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one added
      // and a new one opened: it's becomes 'it'\''s'.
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
  // The prefix is quoted together with the path, so a path with a space stays one argument:
  // 'token=@/a b/sessdata'.
  return shell_word(program, windows) + " " +
         shell_word("token=@" + std::string(sessdata_path), windows) + " " +
         shell_word("csrf=@" + std::string(bili_jct_path), windows);
}

bool fits_one_line(std::string_view path) { return printable_text(path) == path; }

// The reason is a fragment that follows the path in the caller's sentence, hence no subject and no
// full stop.
std::optional<std::string> why_program_unprintable(std::string_view program, bool windows) {
  if (!fits_one_line(program)) return "holds bytes that are not UTF-8 text, or a control character";
  if (!is_absolute_path(program, windows)) return "is not an absolute path";
  return std::nullopt;
}

}  // namespace bfs
