#include "run.h"

#include <optional>
#include <utility>

#include "command_line.h"
#include "credentials/credential_file.h"
#include "form/base_name.h"
#include "form/body_builder.h"
#include "login/login_command.h"
#include "platform/process.h"
#include "reply/outcome.h"
#include "text/printable.h"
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

// What became of one image.
struct ImageOutcome {
  bool uploaded = false;
  std::optional<int> end_run_with;  // set when the run must end now, with this status
};

ImageOutcome end_run_with(int status) { return ImageOutcome{false, status}; }

// Sends the body while `progress` shows it. The progress is over when this returns, however it
// returns (an exception included), so the caller's next line starts on a clean terminal line.
Expected<std::string> send_with_progress(Transport& transport, RequestBody body,
                                         const std::string& session_token, Progress& progress,
                                         std::string_view image_name) {
  struct EndOnExit {
    Progress& progress;
    ~EndOnExit() { progress.end(); }
  } end_on_exit{progress};
  progress.begin(image_name, body.content.size());
  return transport.send(body, session_token);
}

// Uploads one image and prints its line. `spare` carries a small body buffer from one image
// to the next.
ImageOutcome upload_image(const std::string& path, const CommandLine& command, Transport& transport,
                          Console& console, Progress& progress, PageBuffer& spare) {
  BodyResult built = build_upload_body(path, command.csrf_token, kImageLimit, std::move(spare));
  switch (built.failure) {
    case BodyResult::Failure::kNone:
      break;
    case BodyResult::Failure::kNoRandomness:
      return end_run_with(kUsageError);
    case BodyResult::Failure::kUnreadable:
      console.line({built.message});
      return end_run_with(kNotAllUploaded);
  }

  const std::string content_type = built.body->content_type();
  Expected<std::string> reply =
      send_with_progress(transport, {built.body->content(), content_type}, command.session_token,
                         progress, windows_base_name(path));
  spare = recycle(std::move(*built.body));  // a large form is dropped before decoding
  built.body.reset();
  if (!reply) {
    console.line({reply.error()});
    return end_run_with(kNotAllUploaded);
  }

  ReplyReport report = interpret_reply(*reply);
  console.line({report.line});
  switch (report.outcome) {
    case ReplyOutcome::kUploaded:
      return ImageOutcome{true, std::nullopt};
    case ReplyOutcome::kRejected:
      return ImageOutcome{false, std::nullopt};  // the run goes on with the next image
    case ReplyOutcome::kUndecodable:
      console.write_err(fatal_report_line(local_timestamp(), printable_text(report.fatal_message)));
      break;
  }
  return end_run_with(kNotAllUploaded);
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
  }
  // A credential kept in a file is read before anything else happens, images or not: a file
  // that cannot give it is a mistake on the command line.
  for (auto [value, name] :
       {std::pair{&command.session_token, "token"}, std::pair{&command.csrf_token, "csrf"}}) {
    if (Status taken = take_credential_from_file(*value, name, console); !taken) {
      console.line({taken.error()});
      return kUsageError;
    }
  }
  if (command.image_paths.empty()) return kAllUploaded;

  Expected<std::unique_ptr<Transport>> transport = make_transport();
  if (!transport) {
    console.line({transport.error()});
    return kNotAllUploaded;
  }
  int status = kAllUploaded;
  PageBuffer spare;
  for (const std::string& path : command.image_paths) {
    ImageOutcome outcome = upload_image(path, command, **transport, console, progress, spare);
    if (outcome.end_run_with) return *outcome.end_run_with;
    if (!outcome.uploaded) status = kNotAllUploaded;
  }
  return status;
}

std::string fatal_report_line(std::string_view timestamp, std::string_view message) {
  std::string line(timestamp);
  line += ' ';
  line += message;
  if (!line.ends_with('\n')) line += '\n';
  return line;
}

}  // namespace bfs
