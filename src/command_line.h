// Reading the command line: options (only -h and -version are defined), then the two
// credentials and the image paths.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace bfs {

inline constexpr std::string_view kTokenUsage =
    "请在命令尾部输入一个空格，再输入token=你的SESSDATA, 例如\n ...-macos token=xx csrf=xx ";
inline constexpr std::string_view kCsrfUsage =
    "请在命令尾部输入一个空格，再输入csrf=你的bili_jct, 例如\n ...-macos token=xx csrf=xx ";

struct CommandLine {
  enum class Action {
    kUpload,        // credentials taken; upload the image paths (maybe none)
    kShowHelp,      // "-h" or "--help": print the usage line, status 0
    kShowVersion,   // "-version" or "--version": print the versions, status 0
    kRejectOption,  // an option was given; `option_error` says why
    kAskForToken,   // the first argument is missing or lacks "token="
    kAskForCsrf,    // the second argument is missing or lacks "csrf="
  };

  Action action = Action::kUpload;
  std::string option_error;  // "bad flag syntax: ..." or "flag provided but not defined: -..."
  std::string session_token;
  std::string csrf_token;
  std::vector<std::string> image_paths;
};

// `args` is the argument vector without the program name.
CommandLine parse_command_line(const std::vector<std::string>& args);

}  // namespace bfs
