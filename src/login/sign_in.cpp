/*
 * Runs a QR sign-in as a bounded loop over codes: request one, show it, poll until it is confirmed
 * or expired, and start again with a new one on expiry. A confirmed poll leads to the last two
 * steps: its reply gives up the two session cookies, and a further request made with one of them
 * yields the user name. One FetchedReply is shared by all the requests and overwritten by each, so
 * the cookies must be taken before the next request. Apart from expiry, the first error ends the
 * whole sign-in.
 */
#include "login/sign_in.h"

#include <utility>

#include "http/address.h"
#include "login/set_cookie.h"

namespace bfs {
namespace {

constexpr std::string_view kScannedNote = "Scanned: confirm the sign-in on your phone.";

// A reply of `call` that is not understood: the reason, and the status it came with.
Error not_understood(std::string_view call, std::string_view reason, const FetchedReply& reply) {
  return Error{std::string(call) + ": " + std::string(reason) + " (HTTP status " +
               std::to_string(reply.status) + ")"};
}

// The reply to `address`, and what `read` makes of its body.
template <typename Read>
auto fetch_and_read(Fetcher& fetcher, const std::string& address, const std::string& cookie,
                    std::string_view call, Read read, FetchedReply& reply)
    -> decltype(read(std::string_view())) {
  Expected<FetchedReply> fetched = fetcher.get(address, cookie);
  // No reply exists here, so the fetcher's error passes on without a status; `reply` keeps its
  // earlier content.
  if (!fetched) return Error{fetched.error()};
  // Moved out before reading, so that the caller has the headers as well as the parsed value, and
  // the error below has the status.
  reply = std::move(*fetched);
  auto value = read(reply.body);
  if (!value) return not_understood(call, value.error(), reply);
  return value;
}

enum class CodeEnd { kExpired, kSignedIn };

// Polls one code until it has expired or the phone has confirmed; on sign-in, `confirmed` is
// the poll's reply, which sets the session's cookies.
Expected<CodeEnd> poll_code(Fetcher& fetcher, SignInScreen& screen, SignInClock& clock,
                            const SignInTiming& timing, const std::string& key,
                            FetchedReply& confirmed) {
  const SignInClock::TimePoint shown_at = clock.now();
  // The key needs no escaping in the query: read_qr_offer accepts only letters, digits, "-" and
  // "_".
  const std::string address = kPollAddress + key;
  bool told_scanned = false;
  for (;;) {
    Expected<PollState> state =
        fetch_and_read(fetcher, address, "", "the sign-in poll", read_poll_answer, confirmed);
    if (!state) return Error{state.error()};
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
        return CodeEnd::kSignedIn;
    }
    // Checked after the poll, so a confirmation seen by the last poll still counts. With the
    // default timing and instant replies, polls fall at 0, 2, ... 200 seconds: the 101st is the
    // last.
    if (clock.now() - shown_at >= timing.code_lifetime) return CodeEnd::kExpired;
    screen.waiting();
    clock.sleep_for(timing.poll_every);
  }
}

// The session's two cookies, as a browser would take them from the confirming reply.
Status take_cookies(const FetchedReply& reply, SignInClock& clock, SignedIn& session) {
  Expected<Address> from = Address::parse(reply.address);
  if (!from) return Error{"the sign-in reply: its address cannot be read: " + from.error()};
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(clock.calendar_now().time_since_epoch());
  // Scheme and host come from the reply's own address, not from kPollAddress: cookie_value judges
  // by them whether a cookie counts.
  const CookieOrigin origin{from->host(), from->scheme() == "https", now.count()};
  for (auto [name, value] :
       {std::pair{"SESSDATA", &session.sessdata}, std::pair{"bili_jct", &session.bili_jct}}) {
    Expected<std::string> found = cookie_value(reply.set_cookies, name, origin);
    if (!found) return Error{"the sign-in reply: " + found.error()};
    *value = std::move(*found);
  }
  return ok();
}

}  // namespace

Expected<SignedIn> sign_in(Fetcher& fetcher, SignInScreen& screen, SignInClock& clock,
                           const SignInTiming& timing) {
  FetchedReply reply;
  for (int number = 1; number <= timing.codes; ++number) {
    Expected<QrOffer> offer =
        fetch_and_read(fetcher, kGenerateAddress, "", "the QR code request", read_qr_offer, reply);
    if (!offer) return Error{offer.error()};
    screen.show_code(*offer, number, timing.codes);

    Expected<CodeEnd> end = poll_code(fetcher, screen, clock, timing, offer->key, reply);
    if (!end) return Error{end.error()};
    // With 3 codes, the first two expiries each lead to a new code; the third ends the loop and
    // reaches the error below it.
    if (*end == CodeEnd::kExpired) continue;

    SignedIn session;
    if (Status taken = take_cookies(reply, clock, session); !taken) return Error{taken.error()};
    Expected<std::string> name =
        fetch_and_read(fetcher, kNavAddress, "SESSDATA=" + session.sessdata,
                       "the check of the new session", read_signed_in_name, reply);
    if (!name) return Error{name.error()};
    session.user_name = std::move(*name);
    return session;
  }
  return Error{"the QR code expired " + std::to_string(timing.codes) +
               " times without being scanned and confirmed; run the login again"};
}

}  // namespace bfs
