#include "login/login_command.h"

#include <chrono>
#include <memory>
#include <thread>

#include "login/login_paths.h"
#include "login/sign_in.h"
#include "login/sign_in_screen.h"
#include "platform/home_directory.h"
#include "platform/interrupt.h"
#include "platform/paths.h"
#include "platform/private_files.h"
#include "platform/terminal.h"
#include "request/curl_fetcher.h"
#include "request/curl_transport.h"
#include "text/printable.h"

namespace bfs {
namespace {

#ifdef _WIN32
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

// Each request of the sign-in, set-up included: a poll that stalls must not hold it for ever.
constexpr std::chrono::seconds kRequestLimit{10};
// Colours back to the terminal's own; the cursor is never hidden, but is shown all the same.
constexpr std::string_view kTerminalReset = "\x1b[0m\x1b[?25h";
// The longest user name shown.
constexpr std::size_t kLongestName = 200;

constexpr int kSignedIn = 0;
constexpr int kFailed = 1;
constexpr int kBadFolder = 2;

class SteadyClock final : public SignInClock {
 public:
  TimePoint now() override { return std::chrono::steady_clock::now(); }
  void sleep_for(std::chrono::milliseconds duration) override {
    std::this_thread::sleep_for(duration);
  }
};

int fail(Console& console, std::string_view cause) {
  console.write_err("login failed: " + std::string(cause) + "\n");
  return kFailed;
}

std::string shown_name(std::string_view name) {
  std::string shown = printable_text(name);
  if (shown.size() <= kLongestName) return shown;
  std::size_t cut = kLongestName;
  while (cut > 0 && (static_cast<unsigned char>(shown[cut]) & 0xC0) == 0x80) --cut;
  return shown.substr(0, cut) + "...";
}

ErrorStream error_stream(const ErrorColours& colours) {
  ErrorStream stream;
  stream.terminal = error_is_terminal();
  stream.term = environment_variable("TERM");
  stream.no_color = !environment_variable("NO_COLOR").empty();
  stream.colours = colours.available();
  stream.columns = stream.terminal ? error_terminal_columns() : 0;
  return stream;
}

// Both files replaced, or neither: each new one is written in full before either is renamed,
// and an interrupt before the renames leaves the old ones.
Status write_credentials(const std::string& folder, const SignedIn& session) {
  if (Status made = make_private_folder(folder); !made) return made;
  HeldInterrupts held;
  Expected<StagedFile> sessdata =
      StagedFile::write(folder_file(folder, "sessdata", kWindows), session.sessdata + "\n");
  if (!sessdata) return Error{sessdata.error()};
  Expected<StagedFile> bili_jct =
      StagedFile::write(folder_file(folder, "bili_jct", kWindows), session.bili_jct + "\n");
  if (!bili_jct) return Error{bili_jct.error()};
  if (held.arrived()) return Error{"interrupted"};  // the process ends as `held` goes
  if (Status replaced = sessdata->replace_target(); !replaced) return replaced;
  return bili_jct->replace_target();
}

}  // namespace

int run_login(const std::optional<std::string>& folder_argument, std::string_view argv0,
              Console& console) {
  std::string folder;
  if (folder_argument) {
    folder = absolute_path(*folder_argument);
  } else {
    const std::string xdg = environment_variable("XDG_CONFIG_HOME");
    const std::string appdata = environment_variable("APPDATA");
    const std::string home = home_directory();
    Expected<std::string> chosen = default_login_folder({xdg, home, appdata, kWindows});
    if (!chosen) return fail(console, "no folder for the credential files: " + chosen.error());
    folder = std::move(*chosen);
  }
  const std::string program = program_path(argv0);
  if (!fits_one_line(folder)) {
    console.write_err(
        "login: the folder's path holds a control character: " + printable_text(folder) + "\n");
    return folder_argument ? kBadFolder : kFailed;
  }

  ErrorColours colours;
  const ErrorStream stream = error_stream(colours);
  // Only a terminal that gets colours gets the reset; a log file gets nothing.
  const bool draws = !why_no_qr_code(stream, 0);
  LastWords last_words(draws ? kTerminalReset : std::string_view());

  Expected<std::unique_ptr<Fetcher>> fetcher =
      CurlFetcher::create(proxies_from_environment(), kRequestLimit);
  if (!fetcher) return fail(console, fetcher.error());
  TerminalSignInScreen screen(console, stream);
  SteadyClock clock;
  Expected<SignedIn> session = sign_in(**fetcher, screen, clock);
  if (!session) return fail(console, session.error());
  console.write_err("signed in as " + shown_name(session->user_name) + "\n");

  if (Status written = write_credentials(folder, *session); !written) {
    return fail(console, written.error());
  }
  console.write_err("The session is in " + printable_text(folder) +
                    ". The command for your editor:\n");
  console.write_out(paste_command(printable_text(program),
                                  folder_file(folder, "sessdata", kWindows),
                                  folder_file(folder, "bili_jct", kWindows), kWindows) +
                    "\n");
  return kSignedIn;
}

}  // namespace bfs
