/*
 * Checks the path and text helpers around the login folder: where it lies by default, which paths
 * count as absolute, and how the command to paste is put together. folder_file() gives the path of
 * a file in the folder, and paste_command() joins the program and two such paths into a line
 * quoted for the shell. The POSIX or Windows rules are chosen by a flag, so both sets are tested
 * on either platform.
 */
#include "login/login_paths.h"

#include <gtest/gtest.h>

#include <string>

namespace bfs {
namespace {

TEST(LoginPathsTest, DefaultFolder) {
  struct Case {
    // In order: XDG_CONFIG_HOME, the home folder, %APPDATA%, and whether the Windows rules apply.
    FolderSources sources;
    std::string folder;  // "" when it fails
  };
  // A slash at the end of a source is not doubled: "/x/config/" and "/x/config" give the same
  // folder. On Windows an unset or relative %APPDATA% fails even when the home folder is known.
  const Case cases[] = {
      {{"/x/config", "/home/me", "", false}, "/x/config/bfs-upload"},
      {{"/x/config/", "/home/me", "", false}, "/x/config/bfs-upload"},
      {{"/", "/home/me", "", false}, "/bfs-upload"},
      // Unset, empty or relative: the home folder's .config.
      {{"", "/home/me", "", false}, "/home/me/.config/bfs-upload"},
      {{"rel/config", "/home/me/", "", false}, "/home/me/.config/bfs-upload"},
      {{"", "", "", false}, ""},
      {{"", "/", "", false}, "/.config/bfs-upload"},
      // A relative home would give a command that works in one folder only.
      {{"", "relhome", "", false}, ""},
      {{"rel/config", "./home", "", false}, ""},
      // Windows: %APPDATA% alone.
      {{"/x/config", "C:\\Users\\me", "C:\\Users\\me\\AppData\\Roaming", true},
       "C:\\Users\\me\\AppData\\Roaming\\bfs-upload"},
      {{"", "", "C:\\Roaming\\", true}, "C:\\Roaming\\bfs-upload"},
      {{"", "C:\\Users\\me", "", true}, ""},
      {{"", "", "\\\\server\\profiles\\me", true}, "\\\\server\\profiles\\me\\bfs-upload"},
      {{"", "", "AppData", true}, ""},
      {{"", "", "C:AppData", true}, ""},
  };
  for (const Case& c : cases) {
    Expected<std::string> got = default_login_folder(c.sources);
    // A failure is turned into "", which cannot be mistaken for a folder, as a successful result
    // is an absolute path.
    EXPECT_EQ(got ? *got : std::string(), c.folder)
        << c.sources.xdg_config_home << " " << c.sources.home << " " << c.sources.appdata;
  }
}

TEST(LoginPathsTest, WhyTheDefaultFolderFails) {
  EXPECT_EQ(default_login_folder({"", "", "", false}).error(), "the home directory is not known");
  // The line feed in the path appears as a space in the message, which keeps the message on one
  // line.
  EXPECT_EQ(default_login_folder({"", "rel\nhome", "", false}).error(),
            "the home directory (HOME) is not an absolute path: rel home");
  EXPECT_EQ(default_login_folder({"", "", "", true}).error(), "%APPDATA% is not set");
  EXPECT_EQ(default_login_folder({"", "C:\\Users\\me", "Roaming", true}).error(),
            "%APPDATA% is not an absolute path: Roaming");
}

TEST(LoginPathsTest, AbsolutePaths) {
  struct Case {
    const char* path;
    bool posix, windows;
  };
  // On Windows a drive letter needs a slash after it: "C:Users" is relative to the current folder
  // of that drive, and "\Users" lacks the drive. "//server/share" is absolute under both rules.
  const Case cases[] = {
      {"/home/me", true, false},
      {"relhome", false, false},
      {"", false, false},
      {"C:\\Users", false, true},
      {"c:/Users", false, true},
      {"C:", false, false},
      {"C:Users", false, false},
      {"\\\\server\\share", false, true},
      {"//server/share", true, true},
      {"\\Users", false, false},
      {"\\\\", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_absolute_path(c.path, false), c.posix) << c.path;
    EXPECT_EQ(is_absolute_path(c.path, true), c.windows) << c.path;
  }
}

TEST(LoginPathsTest, ProgramPathsThatCannotBeginTheCommand) {
  EXPECT_EQ(why_program_unprintable("/usr/bin/bfs-upload", false), std::nullopt);
  EXPECT_EQ(why_program_unprintable("/opt/哔哩 工具/bfs-upload", false), std::nullopt);
  EXPECT_EQ(why_program_unprintable("C:\\Tools\\bfs-upload.exe", true), std::nullopt);
  // One text serves both reasons: \xff cannot occur in UTF-8, and a line feed is a control
  // character. The Chinese path with a space above is fine, since quoting takes care of it.
  const std::string unprintable = "holds bytes that are not UTF-8 text, or a control character";
  EXPECT_EQ(why_program_unprintable("/opt/\xff/bfs-upload", false), unprintable);
  EXPECT_EQ(why_program_unprintable("/opt/a\nb/bfs-upload", false), unprintable);
  EXPECT_EQ(why_program_unprintable("bfs-upload", false), "is not an absolute path");
  // A path that is absolute on POSIX is refused under the Windows rules, as it has no drive.
  EXPECT_EQ(why_program_unprintable("/x/bfs-upload.exe", true), "is not an absolute path");
}

TEST(LoginPathsTest, PasteCommand) {
  struct Case {
    std::string program, folder;
    bool windows;
    std::string command;
  };
  // A word is quoted whole, with its token=@ or csrf=@, and only if it needs it. On POSIX a single
  // quote cannot stand inside single quotes, so o'neil closes the quotes, adds \' and opens them
  // again: o'\''neil. On Windows double quotes are used, and plain backslashes do not call for
  // them.
  const Case cases[] = {
      {"/usr/bin/bfs-upload", "/home/me/.config/bfs-upload", false,
       "/usr/bin/bfs-upload token=@/home/me/.config/bfs-upload/sessdata "
       "csrf=@/home/me/.config/bfs-upload/bili_jct"},
      {"/opt/my tools/bfs-upload", "/home/o'neil/哔哩", false,
       "'/opt/my tools/bfs-upload' 'token=@/home/o'\\''neil/哔哩/sessdata' "
       "'csrf=@/home/o'\\''neil/哔哩/bili_jct'"},
      {"/bin/bfs-upload", "/tmp/$HOME`x`;&|*?", false,
       "/bin/bfs-upload 'token=@/tmp/$HOME`x`;&|*?/sessdata' 'csrf=@/tmp/$HOME`x`;&|*?/bili_jct'"},
      {"C:\\Tools\\bfs-upload.exe", "C:\\Users\\me\\AppData\\Roaming\\bfs-upload", true,
       "C:\\Tools\\bfs-upload.exe token=@C:\\Users\\me\\AppData\\Roaming\\bfs-upload\\sessdata "
       "csrf=@C:\\Users\\me\\AppData\\Roaming\\bfs-upload\\bili_jct"},
      {"C:\\Program Files\\bfs-upload.exe", "D:\\我的 凭据&(x)", true,
       "\"C:\\Program Files\\bfs-upload.exe\" \"token=@D:\\我的 凭据&(x)\\sessdata\" "
       "\"csrf=@D:\\我的 凭据&(x)\\bili_jct\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(paste_command(c.program, folder_file(c.folder, "sessdata", c.windows),
                            folder_file(c.folder, "bili_jct", c.windows), c.windows),
              c.command);
  }
}

TEST(LoginPathsTest, ShellWords) {
  // An empty word must be quoted, or the shell would drop the argument altogether.
  EXPECT_EQ(shell_word("", false), "''");
  EXPECT_EQ(shell_word("", true), "\"\"");
  // On POSIX an unquoted backslash would be taken as an escape and vanish; on Windows it is the
  // normal separator, as the last check shows.
  EXPECT_EQ(shell_word("a\\b", false), "'a\\b'");
  // Without quotes the shell would replace the ~ with the home folder.
  EXPECT_EQ(shell_word("~/x", false), "'~/x'");
  EXPECT_EQ(shell_word("C:\\x\\y", true), "C:\\x\\y");
}

TEST(LoginPathsTest, OneLinePaths) {
  // Bytes above 0x7F are fine as long as they form printable characters. The refused ones could
  // break the line or, like \x1b, start a terminal control sequence.
  EXPECT_TRUE(fits_one_line("/home/me/哔哩 凭据"));
  EXPECT_FALSE(fits_one_line("/home/me/a\nb"));
  EXPECT_FALSE(fits_one_line("/tmp/\x1b[2J"));
  EXPECT_FALSE(fits_one_line("/tmp/\x7f"));
  EXPECT_FALSE(fits_one_line("/tmp/\xC2\x9B"));  // C1
}

}  // namespace
}  // namespace bfs
