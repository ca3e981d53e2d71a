// Reading the command line: options (only -h and -version are defined), then the two
// credentials and the image paths.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "serve/serve_options.h"

namespace bfs {

inline constexpr std::string_view kTokenUsage =
    "请在命令尾部输入一个空格，再输入token=你的SESSDATA, 例如\n ...-macos token=xx csrf=xx ";
inline constexpr std::string_view kCsrfUsage =
    "请在命令尾部输入一个空格，再输入csrf=你的bili_jct, 例如\n ...-macos token=xx csrf=xx ";

// What follows "Usage of <program>:" (after -h, and after a rejected option).
inline constexpr std::string_view kCommandsUsage =
    "  bfs-upload token=SESSDATA csrf=BILI_JCT [image ...]\n"
    "        upload each image and print its address, one line each\n"
    "        (token=@FILE and csrf=@FILE read a value from the first line of FILE)\n"
    "  bfs-upload login [DIR]\n"
    "        sign in with a QR code that the Bilibili app scans, write DIR/sessdata and\n"
    "        DIR/bili_jct, and print the upload command that reads them (DIR defaults to\n"
    "        ~/.config/bfs-upload, on Windows %APPDATA%\\bfs-upload)\n"
    "  bfs-upload upload [image ...]\n"
    "        upload with the files that login wrote; without an image, the clipboard's\n"
    "  bfs-upload serve [--port N] [--host ADDR] [--allow-origin ORIGIN]\n"
    "                   [--secret-file FILE] [token=@FILE csrf=@FILE]\n"
    "        answer the image-server requests of Markdown editors (Typora, Obsidian,\n"
    "        VS Code) on http://127.0.0.1:36677 (the secret also from BFS_UPLOAD_SECRET)\n";

// On standard error after the token usage message, which stays as it is on standard output.
inline constexpr std::string_view kLoginHint =
    "hint: \"bfs-upload login\" signs in with a QR code and writes both values to files\n";

struct CommandLine {
  enum class Action {
    kUpload,         // credentials taken; upload the image paths (maybe none)
    kShowHelp,       // "-h" or "--help": print the usage line, status 0
    kShowVersion,    // "-version" or "--version": print the versions, status 0
    kRejectOption,   // an option was given; `option_error` says why
    kAskForToken,    // the first argument is missing or lacks "token="
    kAskForCsrf,     // the second argument is missing or lacks "csrf="
    kLogin,          // "login [DIR]": sign in and write the credential files
    kUploadCommand,  // "upload [image...]": upload with the login folder's credential files
    kServe,          // "serve [options]": the local image server; `serve` holds the options
  };

  Action action = Action::kUpload;
  std::string option_error;  // "bad flag syntax: ..." or "flag provided but not defined: -..."
  std::string session_token;
  std::string csrf_token;
  std::vector<std::string> image_paths;
  std::optional<std::string> login_folder;  // kLogin: DIR when given
  ServeOptions serve;                       // kServe
};

// `args` is the argument vector without the program name. A first argument "login", "upload"
// or "serve" names a command. After "login" and "upload", options are scanned again ("-h" asks
// for help, "--" ends them); at most one folder may follow "login", more is rejected like an
// option, and image paths follow "upload". "serve" reads its own (serve/serve_options.h).
CommandLine parse_command_line(const std::vector<std::string>& args);

}  // namespace bfs
