// The replies of the sign-in calls, read strictly: each value must be there with its JSON type,
// or the reply is not understood. No I/O.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "expected.h"

namespace bfs {

// The longest login address taken: a QR code of it must still fit a terminal.
inline constexpr std::size_t kMaxLoginAddress = 1024;
// The longest key taken for the poll's query.
inline constexpr std::size_t kMaxQrKey = 256;

// The answer to "generate": the address to show as a QR code and the key to poll with.
struct QrOffer {
  std::string url;  // https, printable ASCII only
  std::string key;  // letters, digits, "-" and "_" only
};

// {"code":0,"data":{"url":"...","qrcode_key":"..."}}. Fails with the reason (which never
// quotes more of the reply than the service's own printable message).
Expected<QrOffer> read_qr_offer(std::string_view body);

// Where the sign-in stands after one poll.
enum class PollState {
  kNotScanned,  // 86101
  kScanned,     // 86090: waiting for the user to confirm on the phone
  kExpired,     // 86038
  kSignedIn,    // 0: the reply's cookies hold the session
};

// {"code":0,"data":{"code":86101,"message":"..."}}. Any other data.code fails, with the
// service's message.
Expected<PollState> read_poll_answer(std::string_view body);

// {"code":0,"data":{"isLogin":true,"uname":"..."}}: the name of the signed-in user, as the
// reply has it (not yet printable). A reply that says the session is not signed in fails.
Expected<std::string> read_signed_in_name(std::string_view body);

}  // namespace bfs
