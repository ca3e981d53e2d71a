#include "http/exchange.h"

#include <utility>

#include "http/redirect.h"
#include "http/request.h"

namespace bfs {
namespace {

bool blank_line(std::string_view line) { return line == "\r\n" || line == "\n"; }

}  // namespace

void Exchange::begin(TimePoint now) {
  ++attempts_;
  attempt_ = Attempt(settings_.limits);
  attempt_.setup_clock.start(now, settings_.proxy);
}

void Exchange::socket_opened(TimePoint now) {
  ++attempt_.sockets;
  attempt_.setup_clock.new_connection(now);
  // The library tries again on a new connection by itself: that one is set up anew, its
  // proxy's answer included.
  attempt_.ready = false;
  attempt_.proxy_head = ReplyHead();
  attempt_.proxy_answered = false;
}

Action Exchange::end(std::string cause) {
  attempt_.cause = std::move(cause);
  return Action::kEnd;
}

Action Exchange::connection_ready(const ReadyConnection& ready, TimePoint now) {
  bool fresh = next_ready_is_new();
  attempt_.sockets_at_last_ready = attempt_.sockets;
  if (ready.refused) {  // never kept: a later request must not find it in the pool
    attempt_.retire = true;
    return end(*ready.refused);
  }
  attempt_.setup_clock.ready();
  if (!fresh && !may_carry_request(ready.protocol, ready.look)) {
    attempt_.dropped = true;
    attempt_.retire = true;
    return Action::kSendAgain;
  }
  if (std::optional<std::string> refused =
          retries_.on_connection_ready(fresh, ready.anything_written)) {
    return end(std::move(*refused));
  }
  attempt_.ready = true;
  attempt_.connection_new = fresh;
  attempt_.written_when_ready = ready.written;
  attempt_.ready_since = now;
  attempt_.watch_head = true;
  attempt_.gone_out = false;
  return Action::kGoOn;
}

Action Exchange::head_line(std::string_view line, const Moment& moment) {
  if (!attempt_.ready) {  // the proxy's answer to CONNECT
    attempt_.proxy_head.add_line(line);
    int status = attempt_.proxy_head.status();
    if (blank_line(line) && status >= 200 && status < 300) {
      attempt_.proxy_answered = true;
      // The handshake's clock starts now, not at the next tick.
      attempt_.setup_clock.check(moment.now, true, true);
    }
    return Action::kGoOn;
  }
  if (attempt_.head_complete) return Action::kGoOn;  // trailers after the body
  attempt_.reply_seen = true;
  attempt_.head.add_line(line);
  if (!blank_line(line)) return Action::kGoOn;
  return end_at_head(moment);
}

Action Exchange::end_at_head(Moment moment) {
  int status = attempt_.head.status();
  if (status == 101) return end(kUnaskedSwitch);  // what follows is not HTTP any more
  if (status < 200) return Action::kGoOn;         // an interim head; the final one follows
  if (std::optional<std::string> framing = attempt_.head.framing_error()) {
    return end(std::move(*framing));
  }
  attempt_.head_complete = true;
  attempt_.passed_over = is_passed_over(status, attempt_.head.location());
  attempt_.framing.emplace(attempt_.head);
  if (!attempt_.passed_over && attempt_.head.gzip()) attempt_.inflater.emplace(kMaxReplyBytes);
  return complete_now(moment) ? Action::kComplete : Action::kGoOn;  // a reply without body
}

Action Exchange::body_bytes(std::string_view raw, const Moment& moment) {
  if (!attempt_.framing) {  // no final head before it: cannot happen
    return take_payload(raw) ? Action::kGoOn : Action::kEnd;
  }
  attempt_.payload.clear();
  if (Status taken = attempt_.framing->take(raw, attempt_.payload); !taken) {
    return end(taken.error());
  }
  if (attempt_.passed_over) {
    attempt_.skipped += raw.size();
    if (attempt_.skipped > kMaxSkippedBytes) {  // the connection is dropped instead
      attempt_.retire = true;
      return Action::kEnd;
    }
  } else {
    for (std::string_view piece : attempt_.payload) {
      if (!take_payload(piece)) return Action::kEnd;
    }
  }
  return complete_now(moment) ? Action::kComplete : Action::kGoOn;
}

// The reply body itself, decoded when it is gzip-encoded. False when it must stop.
bool Exchange::take_payload(std::string_view payload) {
  if (attempt_.inflater) {
    Status fed = attempt_.inflater->feed(payload, attempt_.body);
    if (!fed) attempt_.cause = fed.error();
    return static_cast<bool>(fed);
  }
  if (payload.size() > kMaxReplyBytes - attempt_.body.size()) {
    attempt_.cause = too_large_text(kMaxReplyBytes);
    return false;
  }
  attempt_.body.append(payload);
  return true;
}

// With the whole reply in, the program ends the transfer where the library would go on
// (reply_end.h); the connection is left with a request cut short. A reply framed by nothing
// but the end of its HTTP/2 stream is never known complete here.
bool Exchange::complete_now(const Moment& moment) {
  if (attempt_.ended_complete) return true;
  if (!attempt_.framing || !attempt_.framing->complete()) return false;
  bool body_sent = moment.body_sent >= settings_.body_size;
  if (!attempt_.complete_reply.end_now(body_sent, moment.now)) return false;
  attempt_.ended_complete = true;
  attempt_.retire = true;
  return true;
}

Action Exchange::tick(const Tick& tick) {
  if (Action held = check_held_back(tick); held != Action::kGoOn) return held;
  if (complete_now(tick.moment)) return Action::kComplete;
  if (attempt_.setup_clock.running()) {
    if (std::optional<std::string> timed_out = attempt_.setup_clock.check(
            tick.moment.now, tick.socket_connected, attempt_.proxy_answered)) {
      return end(std::move(*timed_out));
    }
    return Action::kGoOn;
  }
  // The connection is ready: until the request has gone out, the handshake's limit holds,
  // whatever the library does meanwhile (an HTTP/2 stream it waits for without end).
  if (!attempt_.ready || attempt_.gone_out) return Action::kGoOn;
  if (request_gone_out(tick)) {
    attempt_.gone_out = true;
    return Action::kGoOn;
  }
  if (tick.moment.now - attempt_.ready_since < settings_.limits.handshake) return Action::kGoOn;
  attempt_.retire = true;
  if (attempt_.connection_new) return end(kNoStreamAllowed);
  attempt_.dropped = true;
  return Action::kSendAgain;
}

Action Exchange::body_rewind(std::uint64_t handed) {
  if (handed == 0) return Action::kGoOn;
  return end(kNotSentAgain);
}

// Some of the request has left: the reply has begun, libcurl has sent body bytes, or the
// connection's socket took bytes. Where the socket does not tell, a request without body is
// taken for gone out: nothing else would show it before the reply.
bool Exchange::request_gone_out(const Tick& tick) const {
  if (attempt_.reply_seen || tick.moment.body_sent > 0) return true;
  if (!attempt_.written_when_ready || !tick.written) return settings_.body_size == 0;
  return *tick.written > *attempt_.written_when_ready;
}

// At the first tick after the connection was ready, the library has handed the request head
// over to it. When nothing at all has gone into the connection's socket since, the connection
// holds the request back (an HTTP/2 connection whose server allows no new stream does so for
// ever): a kept connection is dropped, and the request goes out on a new one; on a new
// connection the request fails.
Action Exchange::check_held_back(const Tick& tick) {
  if (!attempt_.watch_head) return Action::kGoOn;
  attempt_.watch_head = false;
  if (!held_back(attempt_.written_when_ready, tick.written)) return Action::kGoOn;
  attempt_.retire = true;
  if (attempt_.connection_new) return end(kNoStreamAllowed);
  attempt_.dropped = true;
  return Action::kSendAgain;
}

Verdict Exchange::finish(TransferEnd end, std::string_view library_text,
                         std::string_view code_text) {
  Attempt& done = attempt_;
  auto failure = [&](std::string cause, bool before_reply) {
    if (before_reply && head_too_large()) cause = head_too_large_text(settings_.header_block_bound);
    return Verdict{Verdict::Kind::kFailure, std::move(cause), before_reply};
  };
  if (done.dropped) {
    if (attempts_ >= 2) return failure(kNoStreamAllowed, true);
    return Verdict{Verdict::Kind::kSendAgain, {}, false};
  }
  // Libcurl 7.88 fails a transfer when the server ends the stream with RST_STREAM(NO_ERROR)
  // while the request body is still going out, though the reply came whole before it (RFC
  // 9113, 8.1): the one failure it reports without an error text.
  bool reset_after_reply = end == TransferEnd::kStreamError && library_text.empty() &&
                           done.head_complete && done.framing && done.framing->whole_at_end();
  bool ok = end == TransferEnd::kOk || done.ended_complete || reset_after_reply;
  // The connection closed inside the reply head, or after an interim 1xx head: the library
  // takes what came for an empty reply, for a body cut short, or for none at all; libcurl 8
  // reports a TLS connection closed without its close_notify as a failed receive.
  bool head_cut_short = !done.head_complete && !done.cause &&
                        (ok || (done.head.status() != 0 && end == TransferEnd::kCutShort));
  if (head_cut_short) return failure(kHeadCutShort, true);
  // A passed-over redirect's body is never the reply: it may break off, or be cut short by
  // the program, without harm.
  if (!ok && !(done.head_complete && done.passed_over)) {
    std::string cause = done.cause              ? *done.cause
                        : !library_text.empty() ? std::string(library_text)
                                                : std::string(code_text);
    return failure(std::move(cause), !done.head_complete);
  }
  if (done.inflater) {
    if (Status complete = done.inflater->finish(); !complete) {
      return failure(complete.error(), false);
    }
  }
  return Verdict{Verdict::Kind::kReply, {}, false};
}

// Whether a failure before the reply head comes from a request head larger than an HTTP/2
// library sends: the client's own library refuses it once the connection stands ready, which
// looks like a server's refusal.
bool Exchange::head_too_large() const {
  return (attempt_.ready || attempt_.dropped) && !attempt_.reply_seen &&
         settings_.header_block_bound > kHttp2HeaderBlockLimit;
}

std::string Exchange::take_body() {
  std::string body = std::move(attempt_.body);
  attempt_.body = std::string();  // no capacity kept from a large reply
  return body;
}

}  // namespace bfs
