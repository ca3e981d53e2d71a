// Where the sign-in writes the credential files, and the command that reads them: the line to
// paste into an editor. No I/O.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "expected.h"

namespace bfs {

// What the folder is chosen from: the environment as it is ("" when a variable is unset).
struct FolderSources {
  std::string_view xdg_config_home;
  std::string_view home;     // the home directory
  std::string_view appdata;  // %APPDATA%, on Windows
  bool windows = false;
};

// "$XDG_CONFIG_HOME/bfs-upload" when that is an absolute path, else "~/.config/bfs-upload";
// on Windows "%APPDATA%\bfs-upload". Fails when the variable it needs is not set or is not
// an absolute path: the folder goes into a command that must work wherever it is pasted.
Expected<std::string> default_login_folder(const FolderSources& sources);

// "/..." on POSIX systems; "X:\...", "X:/..." or a UNC path ("\\server\share") on Windows.
bool is_absolute_path(std::string_view path, bool windows);

// `folder` joined with a file name, with one separator between ("\" on Windows).
std::string folder_file(std::string_view folder, std::string_view name, bool windows);

// A word as a shell takes it back unchanged: as it is when it holds only letters, digits and
// "@%+=:,./_-" (and "\" on Windows), else in quotes: single quotes for a POSIX shell (a "'"
// inside as '\''), double quotes for cmd.exe on Windows (where no path holds one).
std::string shell_word(std::string_view word, bool windows);

// `<program> token=@<sessdata> csrf=@<bili_jct>`, each word quoted as needed.
std::string paste_command(std::string_view program, std::string_view sessdata_path,
                          std::string_view bili_jct_path, bool windows);

// Whether a path can stand in that line: no control character (C0, DEL, C1), which would
// break it or reach the terminal, and UTF-8 throughout.
bool fits_one_line(std::string_view path);

// Why `program`, the path this program was started from, cannot begin that line as it is (not
// fit for one line, or not absolute), or nothing when it can: "holds ...", "is not ...".
std::optional<std::string> why_program_unprintable(std::string_view program, bool windows);

}  // namespace bfs
