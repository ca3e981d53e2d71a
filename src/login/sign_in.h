// Signing in with a QR code: get a code, show it, poll until the phone has confirmed, then
// check the new session. Written against small interfaces (the fetcher, the screen, the
// clock): the steps hold no network, terminal or clock of their own.
#pragma once

#include <array>
#include <chrono>
#include <string>
#include <string_view>

#include "expected.h"
#include "login/login_reply.h"
#include "request/fetcher.h"

namespace bfs {

inline constexpr char kGenerateAddress[] =
    "https://passport.bilibili.com/x/passport-login/web/qrcode/generate";
inline constexpr char kPollAddress[] =
    "https://passport.bilibili.com/x/passport-login/web/qrcode/poll?qrcode_key=";
inline constexpr char kNavAddress[] = "https://api.bilibili.com/x/web-interface/nav";
// The hosts of those addresses: no request of the sign-in is redirected anywhere else, and
// only an https reply from one of them gives the session.
inline constexpr std::array<std::string_view, 2> kSignInHosts = {"passport.bilibili.com",
                                                                 "api.bilibili.com"};

struct SignInTiming {
  std::chrono::milliseconds poll_every{2000};
  // The service lets a code expire after about 3 minutes; a code it never calls expired is
  // given up after this, so a sign-in always ends.
  std::chrono::milliseconds code_lifetime{200'000};
  int codes = 3;  // shown at most, the first included
};

// Where the codes and the news of the sign-in go (the terminal).
class SignInScreen {
 public:
  virtual ~SignInScreen() = default;
  // Shows code number `number` (from 1) of at most `codes`.
  virtual void show_code(const QrOffer& offer, int number, int codes) = 0;
  // One line of news, such as that the code was scanned.
  virtual void note(std::string_view line) = 0;
  // Called between two polls, while the code is shown: time to redraw it if need be.
  virtual void waiting() {}
};

class SignInClock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  virtual ~SignInClock() = default;
  virtual TimePoint now() = 0;
  // The date and time, for the expiry dates of cookies.
  virtual std::chrono::system_clock::time_point calendar_now() = 0;
  virtual void sleep_for(std::chrono::milliseconds duration) = 0;
};

// The credentials of a new session. The two values are secrets: never shown.
struct SignedIn {
  std::string sessdata;
  std::string bili_jct;
  std::string user_name;  // as the service gave it: make it printable before showing it
};

// The whole sign-in. Fails with the cause, which never holds a secret: the service's
// refusal, a reply not understood, a request that failed, or the last code expired.
Expected<SignedIn> sign_in(Fetcher& fetcher, SignInScreen& screen, SignInClock& clock,
                           const SignInTiming& timing = {});

}  // namespace bfs
