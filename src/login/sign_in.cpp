#include "login/sign_in.h"

#include <utility>

#include "login/set_cookie.h"

namespace bfs {
namespace {

constexpr std::string_view kScannedNote = "Scanned: confirm the sign-in on your phone.";

// The reply's body read by `read`, with the call named in a failure.
template <typename Read>
auto fetch_and_read(Fetcher& fetcher, const std::string& address, const std::string& cookie,
                    std::string_view call, Read read) -> decltype(read(std::string_view())) {
  Expected<FetchedReply> reply = fetcher.get(address, cookie);
  if (!reply) return Error{reply.error()};
  auto value = read(reply->body);
  if (!value) {
    return Error{std::string(call) + ": " + value.error() + " (HTTP status " +
                 std::to_string(reply->status) + ")"};
  }
  return value;
}

enum class CodeEnd { kExpired, kSignedIn };

// Polls one code until it has expired or the phone has confirmed; on sign-in, `cookies` gets
// the poll reply's Set-Cookie values.
Expected<CodeEnd> poll_code(Fetcher& fetcher, SignInScreen& screen, SignInClock& clock,
                            const SignInTiming& timing, const std::string& key,
                            std::vector<std::string>& cookies) {
  const SignInClock::TimePoint shown_at = clock.now();
  const std::string address = kPollAddress + key;
  bool told_scanned = false;
  for (;;) {
    Expected<FetchedReply> reply = fetcher.get(address, "");
    if (!reply) return Error{reply.error()};
    Expected<PollState> state = read_poll_answer(reply->body);
    if (!state) {
      return Error{"the sign-in poll: " + state.error() + " (HTTP status " +
                   std::to_string(reply->status) + ")"};
    }
    switch (*state) {
      case PollState::kNotScanned:
        break;
      case PollState::kScanned:
        if (!told_scanned) screen.note(kScannedNote);
        told_scanned = true;
        break;
      case PollState::kExpired:
        return CodeEnd::kExpired;
      case PollState::kSignedIn:
        cookies = std::move(reply->set_cookies);
        return CodeEnd::kSignedIn;
    }
    if (clock.now() - shown_at >= timing.code_lifetime) return CodeEnd::kExpired;
    clock.sleep_for(timing.poll_every);
  }
}

}  // namespace

Expected<SignedIn> sign_in(Fetcher& fetcher, SignInScreen& screen, SignInClock& clock,
                           const SignInTiming& timing) {
  for (int number = 1; number <= timing.codes; ++number) {
    Expected<QrOffer> offer =
        fetch_and_read(fetcher, kGenerateAddress, "", "the QR code request", read_qr_offer);
    if (!offer) return Error{offer.error()};
    screen.show_code(*offer, number, timing.codes);

    std::vector<std::string> cookies;
    Expected<CodeEnd> end = poll_code(fetcher, screen, clock, timing, offer->key, cookies);
    if (!end) return Error{end.error()};
    if (*end == CodeEnd::kExpired) continue;

    SignedIn session;
    for (auto [name, value] :
         {std::pair{"SESSDATA", &session.sessdata}, std::pair{"bili_jct", &session.bili_jct}}) {
      Expected<std::string> found = cookie_value(cookies, name);
      if (!found) return Error{"the sign-in reply: " + found.error()};
      *value = std::move(*found);
    }
    Expected<std::string> name =
        fetch_and_read(fetcher, kNavAddress, "SESSDATA=" + session.sessdata,
                       "the check of the new session", read_signed_in_name);
    if (!name) return Error{name.error()};
    session.user_name = std::move(*name);
    return session;
  }
  return Error{"the QR code expired " + std::to_string(timing.codes) +
               " times without being scanned and confirmed; run the login again"};
}

}  // namespace bfs
