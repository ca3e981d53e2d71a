#include "run.h"

#include <optional>
#include <utility>

#include "command_line.h"
#include "credentials/credential_file.h"
#include "login/credential_folder.h"
#include "login/login_command.h"
#include "serve/serve_command.h"
#include "text/printable.h"
#include "upload/clipboard_source.h"
#include "upload/console_report.h"
#include "upload/upload_loop.h"
#include "version/library_versions.h"

namespace bfs {
namespace {

// The program path, like every text from outside, is printed as printable text.
std::string usage_line(const std::vector<std::string>& argv) {
  return "Usage of " + printable_text(argv.empty() ? std::string() : argv[0]) + ":\n" +
         std::string(kCommandsUsage);
}

// The usage messages hold a line feed of their own; they are the program's text alone.
void print_usage_message(Console& console, std::string_view message) {
  console.write_out(std::string(message) + "\n");
}

// Reads the credentials that token=@PATH and csrf=@PATH name. Prints the line of a file that
// cannot give its value, and then returns false.
bool take_credentials(Credentials& credentials, Console& console) {
  for (auto [value, name] : {std::pair{&credentials.session_token, "token"},
                             std::pair{&credentials.csrf_token, "csrf"}}) {
    if (Status taken = take_credential_from_file(*value, name, console); !taken) {
      console.line({taken.error()});
      return false;
    }
  }
  return true;
}

// Uploads the images, a line for each, and returns the exit status. The transport is made only
// when there is an image.
int upload_with_console(std::vector<ImageSource> images, const Credentials& credentials,
                        Console& console, const TransportFactory& make_transport,
                        Progress& progress) {
  if (images.empty()) return kAllUploaded;
  Expected<std::unique_ptr<Transport>> transport = make_transport();
  if (!transport) {
    console.line({transport.error()});
    return kNotAllUploaded;
  }
  ConsoleReport report(console);
  upload_images(images, credentials, **transport, progress, report);
  return report.exit_status();
}

// `bfs-upload upload [image...]`: the command line's upload with the login folder's files, and
// without an image the clipboard's.
int run_upload_command(const std::vector<std::string>& paths, Console& console,
                       const TransportFactory& make_transport, Progress& progress) {
  Expected<std::string> folder = credential_folder();
  if (!folder) {
    console.line({folder.error()});
    return kUsageError;
  }
  CredentialReferences references = credential_references(*folder);
  Credentials credentials{std::move(references.token), std::move(references.csrf)};
  if (!take_credentials(credentials, console)) {
    console.write_err(kLoginHint);
    return kUsageError;
  }
  std::vector<ImageSource> images;
  if (paths.empty()) {
    Expected<ImageSource> clipboard = clipboard_image_source();
    if (!clipboard) {
      console.line({clipboard.error()});
      return kNotAllUploaded;
    }
    images.push_back(std::move(*clipboard));
  }
  for (const std::string& path : paths) images.push_back(ImageSource::local_file(path));
  return upload_with_console(std::move(images), credentials, console, make_transport, progress);
}

}  // namespace

int run(const std::vector<std::string>& argv, Console& console,
        const TransportFactory& make_transport, Progress& progress) {
  std::vector<std::string> args;
  if (!argv.empty()) args.assign(argv.begin() + 1, argv.end());
  CommandLine command = parse_command_line(args);

  switch (command.action) {
    case CommandLine::Action::kUpload:
      break;
    case CommandLine::Action::kShowHelp:
      console.write_err(usage_line(argv));
      return kAllUploaded;
    case CommandLine::Action::kShowVersion:
      console.write_out(program_version_text());
      return kAllUploaded;
    case CommandLine::Action::kRejectOption:
      console.write_err(printable_text(command.option_error) + "\n" + usage_line(argv));
      return kUsageError;
    case CommandLine::Action::kAskForToken:
      print_usage_message(console, kTokenUsage);
      console.write_err(kLoginHint);
      return kUsageError;
    case CommandLine::Action::kAskForCsrf:
      print_usage_message(console, kCsrfUsage);
      return kUsageError;
    case CommandLine::Action::kLogin:
      return run_login(command.login_folder, argv.empty() ? "" : argv[0], console);
    case CommandLine::Action::kUploadCommand:
      return run_upload_command(command.image_paths, console, make_transport, progress);
    case CommandLine::Action::kServe:
      return run_serve(command.serve, console, make_transport);
  }
  // A credential kept in a file is read before anything else happens, images or not: a file
  // that cannot give it is a mistake on the command line.
  Credentials credentials{std::move(command.session_token), std::move(command.csrf_token)};
  if (!take_credentials(credentials, console)) return kUsageError;
  std::vector<ImageSource> images;
  for (const std::string& path : command.image_paths)
    images.push_back(ImageSource::local_file(path));
  return upload_with_console(std::move(images), credentials, console, make_transport, progress);
}

}  // namespace bfs
