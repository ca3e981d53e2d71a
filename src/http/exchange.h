// One exchange of a request and its reply, as a state machine: the transfer library reports
// what happens (the events below), the machine answers what the transfer is to do, and once
// the transfer is over it gives the verdict. Every rule a transfer follows lives here: the
// set-up clocks and the wait for the request to go out, kept connections looked at before
// use, a request held back by a stream limit, the retry rule, the reply head and its framing,
// a complete reply that ends the transfer, a passed-over redirect's body, the size bound.
// No I/O.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/body_framing.h"
#include "http/connection_reuse.h"
#include "http/gzip_inflater.h"
#include "http/reply_end.h"
#include "http/reply_head.h"
#include "http/retry_rule.h"
#include "http/setup_limits.h"

namespace bfs {

// The most a reply body may hold, after any gzip decoding.
inline constexpr std::size_t kMaxReplyBytes = std::size_t{64} << 20;
// The most of a passed-over redirect's own body that is read (and dropped) to keep its
// connection; past this the connection is dropped instead.
inline constexpr std::size_t kMaxSkippedBytes = std::size_t{64} << 10;

// The failure cause of a reply that ended before its head was complete (the server closed the
// connection inside the head, or after an interim 1xx head).
inline constexpr char kHeadCutShort[] = "the reply ended early, before its head was complete";
// The failure cause when a new connection takes nothing of the request (an HTTP/2 server
// that allows no stream).
inline constexpr char kNoStreamAllowed[] = "the server allows no request on a new connection";
// The failure cause of a 101 head: the program never asks to switch protocols.
inline constexpr char kUnaskedSwitch[] =
    "the server switched to another protocol, which was not asked for";

// What the transfer is to do after an event.
enum class Action {
  kGoOn,
  kEnd,        // end the transfer now (the cause, when there is one, goes to the verdict)
  kSendAgain,  // drop the connection, nothing of the request written into it; send again
  kComplete,   // the reply is complete: end the transfer and keep the reply
};

// How the transfer library says the transfer ended.
enum class TransferEnd {
  kOk,
  kStopped,      // a callback of the program's ended it
  kStreamError,  // an HTTP/2 stream failed (a reset, for one)
  kCutShort,     // the connection ended early: a body cut short, nothing at all, a failed read
  kOther,
};

// What came of a transfer.
struct Verdict {
  enum class Kind { kReply, kFailure, kSendAgain };
  Kind kind = Kind::kReply;
  std::string cause;          // of a failure
  bool before_reply = false;  // a failure before the reply head was complete
};

// What the exchange knows of the request before it goes out.
struct ExchangeSettings {
  SetupLimits limits;
  ProxyKind proxy = ProxyKind::kNone;
  std::size_t body_size = 0;  // of the request body; 0 for a request without one
  // The size an HTTP/2 library reckons the request's header block at, before it sends it
  // (http2_header_block_bound in http/request.h).
  std::size_t header_block_bound = 0;
};

// The connection that is ready to carry the request (set up, or kept from an earlier one).
struct ReadyConnection {
  // The cause when the program refused the new connection's server (its certificate).
  std::optional<std::string> refused;
  bool anything_written = false;  // some of the request went out on an earlier connection
  // For a kept connection: what its replies spoke, and how its socket looks now.
  WireProtocol protocol = WireProtocol::kUnknown;
  IdleSocket look;
  // How much has been written into the connection's socket so far (platform/socket_probe.h).
  std::optional<std::uint64_t> written;
};

// The transfer as it stands at an event.
struct Moment {
  std::chrono::steady_clock::time_point now;
  std::uint64_t body_sent = 0;  // of the request body, as the transfer library counts it
};

// What a progress tick shows besides the moment.
struct Tick {
  Moment moment;
  bool socket_connected = false;         // the socket of the connection being made has its peer
  std::optional<std::uint64_t> written;  // into the socket of the ready connection
};

class Exchange {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  explicit Exchange(ExchangeSettings settings) : settings_(settings), attempt_(settings.limits) {}

  // An attempt begins: the first, or the next after `kSendAgain`.
  void begin(TimePoint now);
  // The library opened a socket for a new connection.
  void socket_opened(TimePoint now);
  // Whether the connection about to be ready is new (a socket was opened since the last one).
  bool next_ready_is_new() const { return attempt_.sockets > attempt_.sockets_at_last_ready; }
  // What is left of the handshake's limit (for the check of a new server's certificate), and
  // the cause when it runs out.
  std::chrono::steady_clock::duration handshake_time_left(TimePoint now) const {
    return attempt_.setup_clock.handshake_time_left(now);
  }
  std::string handshake_timed_out() const { return attempt_.setup_clock.handshake_timed_out(); }

  // A connection is ready for the request (set up, or kept): refused, dropped when it is a
  // kept one that cannot carry the request, or taken, as the retry rule allows.
  Action connection_ready(const ReadyConnection& ready, TimePoint now);
  // One head line as received, line end included: a proxy's answer to CONNECT before the
  // connection is ready, the reply's head after; trailers after the reply body are ignored.
  Action head_line(std::string_view line, const Moment& moment);
  // Bytes of the final reply's body as they come off the connection (any chunked framing in).
  Action body_bytes(std::string_view raw, const Moment& moment);
  // A progress tick: the set-up clocks, the wait for the request to go out, a request held
  // back, the grace of a complete reply.
  Action tick(const Tick& tick);
  // The library would send the body once more from its start, `handed` bytes of it having
  // been taken: only when none was.
  Action body_rewind(std::uint64_t handed);
  // The program itself cannot go on (out of memory).
  Action stop(std::string cause) { return end(std::move(cause)); }
  // The transfer is over. `library_text` is the library's own error text ("" when it gave
  // none), `code_text` what its code means.
  Verdict finish(TransferEnd end, std::string_view library_text, std::string_view code_text);

  // The connection of this attempt must carry no other request: it was refused, dropped, or
  // left with a request cut short.
  bool retire_connection() const { return attempt_.retire; }
  // A connection is ready and carries the request (the reply's head lines are the reply's).
  bool carrying() const { return attempt_.ready; }
  // What the next tick needs: whether the socket being connected has its peer (while a
  // connection is set up), how much went into the ready connection's socket (until the
  // request has gone out).
  bool setting_up() const { return attempt_.setup_clock.running(); }
  bool watching_writes() const {
    return attempt_.ready && (attempt_.watch_head || !attempt_.gone_out);
  }
  const ReplyHead& head() const { return attempt_.head; }
  // The reply body, decoded; the exchange keeps nothing of it.
  std::string take_body();

 private:
  struct Attempt {
    explicit Attempt(SetupLimits limits) : setup_clock(limits) {}

    SetupClock setup_clock;
    int sockets = 0;                // opened for this attempt so far
    int sockets_at_last_ready = 0;  // ... when the last connection was ready
    bool ready = false;             // a connection carries the request
    bool connection_new = false;
    std::optional<std::uint64_t> written_when_ready;
    TimePoint ready_since{};
    bool watch_head = false;  // the next tick checks that the request head went out
    bool gone_out = false;    // the request has left the program's side
    bool dropped = false;     // the connection was dropped unused: the request goes again
    bool retire = false;
    ReplyHead proxy_head;  // the proxy's answer to CONNECT, as it arrives
    bool proxy_answered = false;
    bool reply_seen = false;  // a reply line arrived
    ReplyHead head;
    bool head_complete = false;  // the final reply's head has arrived, framing its body
    bool passed_over = false;    // the reply is a redirect whose body is dropped unread
    std::size_t skipped = 0;
    std::optional<BodyFraming> framing;
    std::vector<std::string_view> payload;
    CompleteReplyClock complete_reply;
    bool ended_complete = false;
    std::optional<GzipInflater> inflater;
    std::optional<std::string> cause;
    std::string body;
  };

  Action end(std::string cause);
  Action end_at_head(Moment moment);
  bool take_payload(std::string_view payload);
  bool complete_now(const Moment& moment);
  bool request_gone_out(const Tick& tick) const;
  Action check_held_back(const Tick& tick);
  bool head_too_large() const;

  ExchangeSettings settings_;
  RetryRule retries_;  // goes on across the attempts
  int attempts_ = 0;
  Attempt attempt_;
};

}  // namespace bfs
