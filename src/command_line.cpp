/*
 * Turns the arguments into one CommandLine whose action tells the caller what to do. Leading
 * options are scanned first, and a help, version or rejected option ends the parse there. The
 * first positional argument then selects a command, or else must be the token, followed by the
 * csrf value and the images. The action starts as kUpload, so the credential path succeeds by
 * leaving it alone.
 */
#include "command_line.h"

#include <cstddef>
#include <utility>

namespace bfs {
namespace {

constexpr std::string_view kTokenPrefix = "token=";
constexpr std::string_view kCsrfPrefix = "csrf=";
constexpr std::string_view kLoginCommand = "login";
constexpr std::string_view kUploadCommand = "upload";
constexpr std::string_view kServeCommand = "serve";

// The scan stops at the first argument that is not an option; "--" is taken and stops it
// too. Options are spelt with one dash or two; the first one found decides: a request for
// help or for the versions, or else an error.
// Returns the index of the first positional argument, or fills `result` and returns npos.
std::size_t scan_options(const std::vector<std::string>& args, CommandLine& result,
                         std::size_t from = 0) {
  for (std::size_t i = from; i < args.size(); ++i) {
    std::string_view arg = args[i];
    // An empty argument and a lone "-" count as positional.
    if (arg.size() < 2 || arg[0] != '-') return i;
    std::size_t dashes = arg[1] == '-' ? 2 : 1;
    // The index returned may equal args.size(), which means that nothing follows; npos is kept for
    // a scan that has already decided the action.
    if (arg.size() == 2 && dashes == 2) return i + 1;

    std::string_view name = arg.substr(dashes);
    // Refuses forms such as "---help" and "-=x". It also ensures that the name has a first
    // character other than "=", so the search for "=" can start at 1.
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      result.action = CommandLine::Action::kRejectOption;
      result.option_error = "bad flag syntax: " + std::string(arg);
      return std::string_view::npos;
    }
    // A value after "=" never matters: no option takes one.
    name = name.substr(0, name.find('=', 1));
    if (name == "h" || name == "help") {
      result.action = CommandLine::Action::kShowHelp;
    } else if (name == "version") {
      result.action = CommandLine::Action::kShowVersion;
    } else {
      result.action = CommandLine::Action::kRejectOption;
      result.option_error = "flag provided but not defined: -" + std::string(name);
    }
    return std::string_view::npos;
  }
  return args.size();
}

}  // namespace

CommandLine parse_command_line(const std::vector<std::string>& args) {
  CommandLine result;
  std::size_t first = scan_options(args, result);
  if (first == std::string_view::npos) return result;

  std::size_t positional_count = args.size() - first;
  // The count is tested first because `first` equals args.size() when there is no positional
  // argument. The name must match exactly, and "--" before it does not stop it from being a
  // command.
  if (positional_count >= 1 && args[first] == kLoginCommand) {
    std::size_t folder = scan_options(args, result, first + 1);
    if (folder == std::string_view::npos) return result;
    // `folder` is at most args.size(), so the subtraction cannot wrap. An empty argument is
    // refused rather than treated as an omitted folder, for which login_folder stays unset.
    if (args.size() - folder > 1 || (folder < args.size() && args[folder].empty())) {
      result.action = CommandLine::Action::kRejectOption;
      result.option_error = args.size() - folder > 1 ? "login takes one folder at most"
                                                     : "login: the folder is empty";
      return result;
    }
    result.action = CommandLine::Action::kLogin;
    if (folder < args.size()) result.login_folder = args[folder];
    return result;
  }
  if (positional_count >= 1 && args[first] == kUploadCommand) {
    std::size_t images = scan_options(args, result, first + 1);
    if (images == std::string_view::npos) return result;
    result.action = CommandLine::Action::kUploadCommand;
    // From here on everything is a path, even with a leading dash: "upload -- -a.png" gives the
    // one image "-a.png".
    result.image_paths.assign(args.begin() + static_cast<std::ptrdiff_t>(images), args.end());
    return result;
  }
  if (positional_count >= 1 && args[first] == kServeCommand) {
    // The arguments are handed over unscanned, because scan_options would reject options that take
    // a value. A request for help therefore comes back as show_help.
    Expected<ServeOptions> serve = parse_serve_options(std::vector<std::string>(
        args.begin() + static_cast<std::ptrdiff_t>(first + 1), args.end()));
    if (!serve) {
      result.action = CommandLine::Action::kRejectOption;
      result.option_error = serve.error();
    } else if (serve->show_help) {
      result.action = CommandLine::Action::kShowHelp;
    } else {
      result.action = CommandLine::Action::kServe;
      result.serve = std::move(*serve);
    }
    return result;
  }
  // A missing argument and one without the prefix are treated alike, and the token is asked for
  // before the csrf value is looked at.
  if (positional_count < 1 || !args[first].starts_with(kTokenPrefix)) {
    result.action = CommandLine::Action::kAskForToken;
    return result;
  }
  if (positional_count < 2 || !args[first + 1].starts_with(kCsrfPrefix)) {
    result.action = CommandLine::Action::kAskForCsrf;
    return result;
  }
  // Only the prefix was checked, so either value may be empty, and "@FILE" is passed on as
  // written.
  result.session_token = args[first].substr(kTokenPrefix.size());
  result.csrf_token = args[first + 1].substr(kCsrfPrefix.size());
  // Options are not scanned after the credentials: in "token=a csrf=b -h" the "-h" is an image
  // path.
  result.image_paths.assign(args.begin() + static_cast<std::ptrdiff_t>(first + 2), args.end());
  return result;
}

}  // namespace bfs
