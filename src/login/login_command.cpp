/*
 * Runs the login command from start to end: it settles the folder and the program's path, readies
 * the folder, sets up the screen and the fetcher, signs in, replaces the credential files and
 * prints the command to paste. Each step returns early on failure, so the command is printed only
 * when both files are in place. Messages go to standard error and that command alone to standard
 * output, which can therefore be captured by itself.
 */
#include "login/login_command.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "login/credential_files.h"
#include "login/credential_folder.h"
#include "login/login_paths.h"
#include "login/sign_in.h"
#include "login/sign_in_screen.h"
#include "platform/environment.h"
#include "platform/interrupt.h"
#include "platform/paths.h"
#include "platform/terminal.h"
#include "request/curl_fetcher.h"
#include "request/curl_transport.h"
#include "text/printable.h"

namespace bfs {
namespace {

// Each request of the sign-in, set-up included: a poll that stalls must not hold it for ever.
constexpr std::chrono::seconds kRequestLimit{10};
// The longest user name shown.
constexpr std::size_t kLongestName = 200;

constexpr int kSignedIn = 0;
constexpr int kFailed = 1;
constexpr int kBadFolder = 2;

// Gives sign_in its time and its waiting. now() is monotonic, so intervals measured with it don't
// jump when the system's clock is set; calendar_now() is for comparing with real dates.
class SteadyClock final : public SignInClock {
 public:
  TimePoint now() override { return std::chrono::steady_clock::now(); }
  std::chrono::system_clock::time_point calendar_now() override {
    return std::chrono::system_clock::now();
  }
  void sleep_for(std::chrono::milliseconds duration) override {
    std::this_thread::sleep_for(duration);
  }
};

// Returns the exit status, so that a caller can report and leave in one statement.
int fail(Console& console, std::string_view cause) {
  console.error_line({"login failed:", cause});
  return kFailed;
}

ErrorStream error_stream(const ErrorColours& colours) {
  ErrorStream stream;
  stream.terminal = error_is_terminal();
  stream.term = environment_variable("TERM");
  // An empty NO_COLOR counts as not set.
  stream.no_color = !environment_variable("NO_COLOR").empty();
  stream.colours = colours.available();
  // The size is asked for only when standard error is a terminal; otherwise it keeps its default.
  if (stream.terminal) stream.size = error_terminal_size();
  return stream;
}

// The path that begins the command to paste, or why there is none.
Expected<std::string> printable_program(std::string_view argv0) {
  // The start of a sentence that the two failures below finish in their own way, the second with
  // the path and the reason from why_program_unprintable.
  const std::string cannot = "the command for your editor cannot be printed: this program's path";
  Expected<std::string> program = program_path(argv0);
  if (!program) return Error{cannot + " " + program.error()};
  if (std::optional<std::string> why = why_program_unprintable(*program, kWindows)) {
    return Error{cannot + ", " + printable_text(*program) + ", " + *why};
  }
  return program;
}

}  // namespace

int run_login(const std::optional<std::string>& folder_argument, std::string_view argv0,
              Console& console) {
  Expected<std::string> folder = credential_folder(folder_argument);
  if (!folder) return fail(console, folder.error());
  // Checked before the folder is made, since the path must later stand in a command of one line.
  if (!fits_one_line(*folder)) {
    console.write_err(
        "login: the folder's path holds a control character: " + printable_text(*folder) + "\n");
    // Status 2 is for a folder the user typed; a default folder taken from the environment gives
    // 1.
    return folder_argument ? kBadFolder : kFailed;
  }
  // All that can fail without the service fails before a code is shown: a session that the
  // user has confirmed is not thrown away for want of a folder or a command.
  Expected<std::string> program = printable_program(argv0);
  if (!program) return fail(console, program.error());
  Expected<PrivateFolder> prepared = prepare_credential_folder(*folder, kWindows);
  if (!prepared) return fail(console, prepared.error());
  if (prepared->narrowed_from) {
    char mode[8];
    // Octal with four digits: a former mode of 0755 is shown as "0755".
    std::snprintf(mode, sizeof mode, "%04o", *prepared->narrowed_from);
    console.write_err("The folder " + printable_text(*folder) + " was open to other users (mode " +
                      mode + "); it is now 0700.\n");
  }

  ErrorColours colours;
  const ErrorStream stream = error_stream(colours);
  // Only a terminal that gets colours gets the reset; a log file gets nothing.
  const bool draws = !why_no_qr_code(stream, 0, 0);
  LastWords last_words(draws ? kTerminalReset : std::string_view());

  std::vector<std::string> hosts(kSignInHosts.begin(), kSignInHosts.end());
  Expected<std::unique_ptr<Fetcher>> fetcher =
      CurlFetcher::create(proxies_from_environment(), kRequestLimit, std::move(hosts));
  if (!fetcher) return fail(console, fetcher.error());
  // Without a terminal there is no size to ask for, so the screen gets a null function.
  TerminalSignInScreen screen(console, stream, stream.terminal ? error_terminal_size : nullptr);
  SteadyClock clock;
  Expected<SignedIn> session = sign_in(**fetcher, screen, clock);
  // Comes before the result is looked at, so the line is closed ahead of the failure message as
  // well as the success message.
  screen.close_line();
  if (!session) return fail(console, session.error());
  // The name comes from the service, so it is made printable and cut to kLongestName before it
  // reaches the terminal.
  console.write_err("signed in as " + shortened_printable_text(session->user_name, kLongestName) +
                    "\n");

  // From here a failure costs a confirmed session, which is why the folder was tried out
  // beforehand.
  if (Status written = replace_credentials(*folder, *session, kWindows); !written) {
    return fail(console, written.error());
  }
  console.write_err("The session is in " + printable_text(*folder) +
                    ". The command for your editor:\n");
  console.write_out(paste_command(*program, folder_file(*folder, "sessdata", kWindows),
                                  folder_file(*folder, "bili_jct", kWindows), kWindows) +
                    "\n");
  return kSignedIn;
}

}  // namespace bfs
