#include "http/exchange.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "http/request.h"

namespace bfs {
namespace {

using std::chrono::milliseconds;

// One event of a transfer as the library reports it, or a change of what the next events see.
enum class On {
  kBegin,           // the next attempt begins
  kSocket,          // a socket opened for a new connection
  kConnected,       // from now on the socket shows its peer
  kReadyNew,        // the new connection is ready
  kReadyKept,       // a kept connection is ready; `text` "closed", "data" or "" says how it looks
  kRefused,         // the new connection's server is refused (`text` the cause)
  kWrittenEarlier,  // from now on the request counts as written on an earlier connection
  kLine,            // a head line, `text` without its line end
  kBody,            // body bytes, `text`
  kTick,            // a progress tick
  kAfter,           // `number` milliseconds pass
  kSent,            // the library has sent `number` bytes of the body so far
  kWritten,         // `number` bytes went into the ready connection's socket
  kUnknownWrites,   // the socket's write count cannot be had from now on
};

struct Step {
  On on;
  std::string_view text = "";
  long long number = 0;
  Action expect = Action::kGoOn;
};

struct Case {
  const char* name;
  std::vector<Step> steps;
  TransferEnd end = TransferEnd::kOk;
  std::string_view library_text = "";
  Verdict::Kind verdict = Verdict::Kind::kReply;
  std::string cause = "";  // of a failure: the whole cause
  bool before_reply = false;
  bool retire = false;  // of the last attempt
  std::size_t body_size = 100;
  ProxyKind proxy = ProxyKind::kNone;
  std::size_t header_block_bound = 1000;
};

constexpr std::string_view kLibraryCode = "the library's code text";

struct Outcome {
  Verdict verdict;
  bool retire;
  int status;
  std::string body;
};

// Drives an exchange through the steps (an attempt begins first) and finishes it.
Outcome drive(const Case& c) {
  ExchangeSettings settings;
  settings.proxy = c.proxy;
  settings.body_size = c.body_size;
  settings.header_block_bound = c.header_block_bound;
  Exchange exchange(settings);
  std::chrono::steady_clock::time_point now{};
  std::uint64_t sent = 0;
  std::optional<std::uint64_t> written = 0;
  bool connected = false;
  bool written_earlier = false;
  exchange.begin(now);
  for (std::size_t i = 0; i < c.steps.size(); ++i) {
    const Step& step = c.steps[i];
    std::optional<Action> action;
    Moment moment{now, sent};
    switch (step.on) {
      case On::kBegin:
        exchange.begin(now);
        connected = false;
        break;
      case On::kSocket:
        exchange.socket_opened(now);
        connected = false;
        break;
      case On::kConnected:
        connected = true;
        break;
      case On::kReadyNew:
      case On::kReadyKept: {
        EXPECT_EQ(exchange.next_ready_is_new(), step.on == On::kReadyNew) << c.name << " " << i;
        ReadyConnection ready;
        ready.anything_written = written_earlier;
        ready.written = written;
        ready.protocol = WireProtocol::kHttp1;
        if (step.text == "closed") ready.look.closed_by_peer = true;
        if (step.text == "data") ready.look.data_waiting = true;
        if (step.text == "h2 data") {
          ready.protocol = WireProtocol::kHttp2;
          ready.look.data_waiting = true;
        }
        action = exchange.connection_ready(ready, now);
        break;
      }
      case On::kRefused: {
        ReadyConnection ready;
        ready.refused = std::string(step.text);
        action = exchange.connection_ready(ready, now);
        break;
      }
      case On::kWrittenEarlier:
        written_earlier = true;
        break;
      case On::kLine:
        action = exchange.head_line(std::string(step.text) + "\r\n", moment);
        break;
      case On::kBody:
        action = exchange.body_bytes(step.text, moment);
        break;
      case On::kTick:
        action = exchange.tick(Tick{moment, connected, written});
        break;
      case On::kAfter:
        now += milliseconds(step.number);
        break;
      case On::kSent:
        sent = static_cast<std::uint64_t>(step.number);
        break;
      case On::kWritten:
        written = static_cast<std::uint64_t>(step.number);
        break;
      case On::kUnknownWrites:
        written = std::nullopt;
        break;
    }
    if (action) {
      EXPECT_EQ(*action, step.expect) << c.name << ", step " << i;
    }
  }
  Outcome run{exchange.finish(c.end, c.library_text, kLibraryCode), exchange.retire_connection(),
              exchange.head().status(), exchange.take_body()};
  return run;
}

void check(const Case& c) {
  Outcome run = drive(c);
  EXPECT_EQ(run.verdict.kind, c.verdict) << c.name;
  EXPECT_EQ(run.verdict.cause, c.cause) << c.name;
  EXPECT_EQ(run.verdict.before_reply, c.before_reply) << c.name;
  EXPECT_EQ(run.retire, c.retire) << c.name;
}

// A new connection, ready, the request head written and the body `sent` so far.
std::vector<Step> on_new_connection(long long sent = 100) {
  return {{On::kSocket},           {On::kConnected},      {On::kReadyNew},
          {On::kWritten, "", 200}, {On::kSent, "", sent}, {On::kTick}};
}

std::vector<Step> operator+(std::vector<Step> a, const std::vector<Step>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const std::string kSixtyFourKiB(std::size_t{64} << 10, 'x');
const Step kOk200{On::kLine, "HTTP/1.1 200 OK"};
const Step kLength2{On::kLine, "Content-Length: 2"};
const Step kHeadEnd{On::kLine, ""};

TEST(ExchangeTest, RepliesAndTheirEnd) {
  const Case cases[] = {
      {"a reply after the whole body",
       on_new_connection() + std::vector<Step>{kOk200, kLength2, kHeadEnd, {On::kBody, "{}"}}},
      // Early replies: complete before the body is all out, the transfer ends at once and the
      // connection is left with a request cut short.
      {"complete before the body has gone out",
       on_new_connection(40) + std::vector<Step>{kOk200,
                                                 kLength2,
                                                 kHeadEnd,
                                                 {On::kBody, "{", 0, Action::kGoOn},
                                                 {On::kBody, "}", 0, Action::kComplete}},
       TransferEnd::kStopped, "", Verdict::Kind::kReply, "", false, true},
      {"complete without body before the body has gone out",
       on_new_connection(40) + std::vector<Step>{{On::kLine, "HTTP/1.1 204 No Content"},
                                                 {On::kLine, "", 0, Action::kComplete}},
       TransferEnd::kStopped, "", Verdict::Kind::kReply, "", false, true},
      {"complete with the body sent: the library gets a second to end it",
       on_new_connection(100) + std::vector<Step>{kOk200,
                                                  kLength2,
                                                  kHeadEnd,
                                                  {On::kBody, "{}"},
                                                  {On::kAfter, "", 999},
                                                  {On::kTick},
                                                  {On::kAfter, "", 1},
                                                  {On::kTick, "", 0, Action::kComplete}},
       TransferEnd::kStopped, "", Verdict::Kind::kReply, "", false, true},
      {"chunked, complete after the last chunk and its trailer",
       on_new_connection(40) + std::vector<Step>{kOk200,
                                                 {On::kLine, "Transfer-Encoding: chunked"},
                                                 kHeadEnd,
                                                 {On::kBody, "2\r\n{}\r\n"},
                                                 {On::kBody, "0\r\n"},
                                                 {On::kBody, "\r\n", 0, Action::kComplete}},
       TransferEnd::kStopped, "", Verdict::Kind::kReply, "", false, true},
      {"trailer lines after the body are not the head",
       on_new_connection() +
           std::vector<Step>{
               kOk200, kLength2, kHeadEnd, {On::kBody, "{}"}, {On::kLine, "HTTP/1.1 500 Oops"}}},
      // RFC 9113, 8.1: the server resets the stream after the whole reply.
      {"a stream reset after the whole reply",
       on_new_connection(100) + std::vector<Step>{kOk200, kLength2, kHeadEnd, {On::kBody, "{}"}},
       TransferEnd::kStreamError},
      {"a stream reset before the whole reply",
       on_new_connection(40) + std::vector<Step>{kOk200, kLength2, kHeadEnd, {On::kBody, "{"}},
       TransferEnd::kStreamError, "", Verdict::Kind::kFailure, "the library's code text"},
      {"a stream reset after a reply its stream's end frames",
       on_new_connection(100) + std::vector<Step>{kOk200, kHeadEnd, {On::kBody, "{}"}},
       TransferEnd::kStreamError},
      {"a stream failure the library explains is one",
       on_new_connection(100) + std::vector<Step>{kOk200, kHeadEnd, {On::kBody, "{}"}},
       TransferEnd::kStreamError, "stream 1 was not closed cleanly", Verdict::Kind::kFailure,
       "stream 1 was not closed cleanly"},
  };
  for (const Case& c : cases) check(c);
}

TEST(ExchangeTest, ReplyHeadsAndBodies) {
  const Case cases[] = {
      {"a head cut off", on_new_connection() + std::vector<Step>{kOk200, kLength2},
       TransferEnd::kOk, "", Verdict::Kind::kFailure, kHeadCutShort, true},
      {"a head cut off, reported as a failed read",
       on_new_connection() + std::vector<Step>{kOk200, kLength2}, TransferEnd::kCutShort,
       "recv failure", Verdict::Kind::kFailure, kHeadCutShort, true},
      {"cut off after an interim head",
       on_new_connection() + std::vector<Step>{{On::kLine, "HTTP/1.1 103 Early Hints"},
                                               {On::kLine, "Link: </a.css>"},
                                               kHeadEnd},
       TransferEnd::kCutShort, "", Verdict::Kind::kFailure, kHeadCutShort, true},
      {"no head at all: the library's cause", on_new_connection(), TransferEnd::kCutShort,
       "empty reply", Verdict::Kind::kFailure, "empty reply", true},
      {"a length that cannot frame the body",
       on_new_connection() + std::vector<Step>{kOk200,
                                               {On::kLine, "Content-Length: 12abc"},
                                               {On::kLine, "", 0, Action::kEnd}},
       TransferEnd::kStopped, "", Verdict::Kind::kFailure, "reply has an invalid Content-Length",
       true},
      // Nobody asked to switch protocols: what follows is not HTTP.
      {"101 Switching Protocols, then a reply",
       on_new_connection() + std::vector<Step>{{On::kLine, "HTTP/1.1 101 Switching Protocols"},
                                               {On::kLine, "Upgrade: websocket"},
                                               {On::kLine, "", 0, Action::kEnd}},
       TransferEnd::kStopped, "", Verdict::Kind::kFailure, kUnaskedSwitch, true},
      {"100 Continue, then the reply",
       on_new_connection() + std::vector<Step>{{On::kLine, "HTTP/1.1 100 Continue"},
                                               kHeadEnd,
                                               kOk200,
                                               kLength2,
                                               kHeadEnd,
                                               {On::kBody, "{}"}}},
      {"a broken chunk",
       on_new_connection() + std::vector<Step>{kOk200,
                                               {On::kLine, "Transfer-Encoding: chunked"},
                                               kHeadEnd,
                                               {On::kBody, "zz\r\n", 0, Action::kEnd}},
       TransferEnd::kStopped, "", Verdict::Kind::kFailure, "reply body: chunk size missing"},
      {"a body that breaks off",
       on_new_connection() + std::vector<Step>{kOk200, kLength2, kHeadEnd, {On::kBody, "{"}},
       TransferEnd::kCutShort, "transfer closed", Verdict::Kind::kFailure, "transfer closed"},
      // A redirect's own body never matters; a large one drops the connection.
      {"a redirect's body that breaks off",
       on_new_connection() + std::vector<Step>{{On::kLine, "HTTP/1.1 302 Found"},
                                               {On::kLine, "Location: /after"},
                                               {On::kLine, "Content-Length: 10"},
                                               kHeadEnd,
                                               {On::kBody, "xx"}},
       TransferEnd::kCutShort, "transfer closed"},
      {"a redirect's body past 64 KiB",
       on_new_connection() + std::vector<Step>{{On::kLine, "HTTP/1.1 307 Temporary Redirect"},
                                               {On::kLine, "Location: /after"},
                                               kHeadEnd,
                                               {On::kBody, kSixtyFourKiB},
                                               {On::kBody, "x", 0, Action::kEnd}},
       TransferEnd::kStopped, "", Verdict::Kind::kReply, "", false, true},
  };
  for (const Case& c : cases) check(c);
}

TEST(ExchangeTest, TheBodyIsKeptAndDecoded) {
  Case c{"plain", on_new_connection() + std::vector<Step>{kOk200,
                                                          {On::kLine, "Content-Length: 7"},
                                                          kHeadEnd,
                                                          {On::kBody, "{\"a\""},
                                                          {On::kBody, ":1}"}}};
  Outcome run = drive(c);
  EXPECT_EQ(run.verdict.kind, Verdict::Kind::kReply);
  EXPECT_EQ(run.status, 200);
  EXPECT_EQ(run.body, "{\"a\":1}");

  Case chunked{"chunked",
               on_new_connection() + std::vector<Step>{kOk200,
                                                       {On::kLine, "Transfer-Encoding: chunked"},
                                                       kHeadEnd,
                                                       {On::kBody, "3;x=1\r\n{\"a\r\n4\r\n\":1}"},
                                                       {On::kBody, "\r\n0\r\n\r\n"}}};
  EXPECT_EQ(drive(chunked).body, "{\"a\":1}");
}

TEST(ExchangeTest, ConnectionsKeptAndNew) {
  const Case cases[] = {
      {"a kept connection that looks idle",
       {{On::kReadyKept},
        {On::kWritten, "", 200},
        {On::kSent, "", 100},
        {On::kTick},
        kOk200,
        kLength2,
        kHeadEnd,
        {On::kBody, "{}"}}},
      {"a kept h2 connection with the server's frames waiting",
       {{On::kReadyKept, "h2 data"},
        {On::kWritten, "", 200},
        {On::kSent, "", 100},
        {On::kTick},
        kOk200,
        kLength2,
        kHeadEnd,
        {On::kBody, "{}"}}},
      // Dropped before anything of the request went into it; the request goes again.
      {"a kept connection the server has closed",
       {{On::kReadyKept, "closed", 0, Action::kSendAgain}},
       TransferEnd::kStopped,
       "",
       Verdict::Kind::kSendAgain,
       "",
       false,
       true},
      {"a kept HTTP/1.1 connection with bytes waiting (a close_notify)",
       {{On::kReadyKept, "data", 0, Action::kSendAgain}},
       TransferEnd::kStopped,
       "",
       Verdict::Kind::kSendAgain,
       "",
       false,
       true},
      {"then the new connection",
       std::vector<Step>{{On::kReadyKept, "closed", 0, Action::kSendAgain}, {On::kBegin}} +
           on_new_connection() + std::vector<Step>{kOk200, kLength2, kHeadEnd, {On::kBody, "{}"}}},
      // Nothing went into the socket once it had the request: no stream for it.
      {"a kept connection that holds the request back",
       {{On::kReadyKept}, {On::kTick, "", 0, Action::kSendAgain}},
       TransferEnd::kStopped,
       "",
       Verdict::Kind::kSendAgain,
       "",
       false,
       true},
      {"a new connection that holds the request back",
       {{On::kSocket}, {On::kConnected}, {On::kReadyNew}, {On::kTick, "", 0, Action::kEnd}},
       TransferEnd::kStopped,
       "",
       Verdict::Kind::kFailure,
       kNoStreamAllowed,
       true,
       true},
      {"dropped twice",
       {{On::kReadyKept, "closed", 0, Action::kSendAgain},
        {On::kBegin},
        {On::kReadyKept, "closed", 0, Action::kSendAgain}},
       TransferEnd::kStopped,
       "",
       Verdict::Kind::kFailure,
       kNoStreamAllowed,
       true,
       true},
      // The library's own retries: once, on a new connection, after a kept one failed unused.
      {"the library retries on a new connection after a kept one",
       std::vector<Step>{{On::kReadyKept},
                         {On::kSocket},
                         {On::kConnected},
                         {On::kReadyNew},
                         {On::kWritten, "", 200},
                         {On::kSent, "", 100},
                         {On::kTick},
                         kOk200,
                         kLength2,
                         kHeadEnd,
                         {On::kBody, "{}"}}},
      {"the library retries after a new connection",
       on_new_connection() +
           std::vector<Step>{{On::kSocket}, {On::kConnected}, {On::kReadyNew, "", 0, Action::kEnd}},
       TransferEnd::kStopped, "", Verdict::Kind::kFailure, kNotTriedAgain, true},
      {"the library retries after some of the request went out",
       {{On::kReadyKept},
        {On::kWrittenEarlier},
        {On::kSocket},
        {On::kConnected},
        {On::kReadyNew, "", 0, Action::kEnd}},
       TransferEnd::kStopped,
       "",
       Verdict::Kind::kFailure,
       kNotSentAgain,
       true},
      {"a new server's certificate refused",
       {{On::kSocket}, {On::kConnected}, {On::kRefused, "certificate expired", 0, Action::kEnd}},
       TransferEnd::kStopped,
       "",
       Verdict::Kind::kFailure,
       "certificate expired",
       true,
       true},
  };
  for (const Case& c : cases) check(c);
}

TEST(ExchangeTest, EveryWaitBeforeTheRequestIsOutHasItsLimit) {
  const Case cases[] = {
      {"connect",
       {{On::kSocket},
        {On::kAfter, "", 29999},
        {On::kTick},
        {On::kAfter, "", 1},
        {On::kTick, "", 0, Action::kEnd}},
       TransferEnd::kStopped,
       "",
       Verdict::Kind::kFailure,
       "connect timed out after 30 s",
       true},
      {"handshake",
       {{On::kSocket},
        {On::kConnected},
        {On::kTick},
        {On::kAfter, "", 10000},
        {On::kTick, "", 0, Action::kEnd}},
       TransferEnd::kStopped,
       "",
       Verdict::Kind::kFailure,
       "TLS handshake timed out after 10 s",
       true},
      {"SOCKS negotiation and handshake",
       {{On::kSocket},
        {On::kConnected},
        {On::kTick},
        {On::kAfter, "", 39999},
        {On::kTick},
        {On::kAfter, "", 1},
        {On::kTick, "", 0, Action::kEnd}},
       TransferEnd::kStopped,
       "",
       Verdict::Kind::kFailure,
       "SOCKS negotiation and TLS handshake timed out after 40 s",
       true,
       false,
       100,
       ProxyKind::kSocks},
      // The proxy's answer is complete at its blank line, not at its status line.
      {"a proxy's answer dripped",
       {{On::kSocket},
        {On::kConnected},
        {On::kTick},
        {On::kLine, "HTTP/1.1 200 Connection established"},
        {On::kAfter, "", 11000},
        {On::kTick},
        {On::kLine, "Via: slow"},
        {On::kAfter, "", 9000},
        {On::kTick},
        {On::kLine, ""},
        {On::kAfter, "", 9999},
        {On::kTick},
        {On::kAfter, "", 1},
        {On::kTick, "", 0, Action::kEnd}},
       TransferEnd::kStopped,
       "",
       Verdict::Kind::kFailure,
       "TLS handshake timed out after 10 s",
       true,
       false,
       100,
       ProxyKind::kConnect},
      {"a proxy that never ends its answer",
       {{On::kSocket},
        {On::kConnected},
        {On::kTick},
        {On::kLine, "HTTP/1.1 200 OK"},
        {On::kAfter, "", 60000},
        {On::kTick, "", 0, Action::kEnd}},
       TransferEnd::kStopped,
       "",
       Verdict::Kind::kFailure,
       "proxy's answer to CONNECT timed out after 60 s",
       true,
       false,
       100,
       ProxyKind::kConnect},
      {"a proxy that asks for credentials first",
       {{On::kSocket},
        {On::kConnected},
        {On::kTick},
        {On::kLine, "HTTP/1.1 407 Proxy Authentication Required"},
        {On::kLine, ""},
        {On::kAfter, "", 59999},
        {On::kTick},
        {On::kLine, "HTTP/1.1 200 OK"},
        {On::kLine, ""},
        {On::kReadyNew},
        {On::kWritten, "", 10},
        {On::kSent, "", 100},
        {On::kTick},
        kOk200,
        kLength2,
        kHeadEnd,
        {On::kBody, "{}"}},
       TransferEnd::kOk,
       "",
       Verdict::Kind::kReply,
       "",
       false,
       false,
       100,
       ProxyKind::kConnect},
      // Ready, the request not out (the socket tells nothing): the handshake's limit again.
      {"a new connection that never takes the request",
       {{On::kSocket},
        {On::kConnected},
        {On::kUnknownWrites},
        {On::kReadyNew},
        {On::kTick},
        {On::kAfter, "", 9999},
        {On::kTick},
        {On::kAfter, "", 1},
        {On::kTick, "", 0, Action::kEnd}},
       TransferEnd::kStopped,
       "",
       Verdict::Kind::kFailure,
       kNoStreamAllowed,
       true,
       true},
      {"a kept connection that never takes the request",
       {{On::kUnknownWrites},
        {On::kReadyKept},
        {On::kTick},
        {On::kAfter, "", 10000},
        {On::kTick, "", 0, Action::kSendAgain}},
       TransferEnd::kStopped,
       "",
       Verdict::Kind::kSendAgain,
       "",
       false,
       true},
      {"a request without body where the socket tells nothing",
       {{On::kSocket},
        {On::kConnected},
        {On::kUnknownWrites},
        {On::kReadyNew},
        {On::kAfter, "", 600000},
        {On::kTick}},
       TransferEnd::kOk,
       "",
       Verdict::Kind::kFailure,
       kHeadCutShort,
       true,
       false,
       0},
      // Once some of it went out, the reply takes as long as it takes.
      {"the body on its way",
       {{On::kSocket},
        {On::kConnected},
        {On::kUnknownWrites},
        {On::kReadyNew},
        {On::kSent, "", 1},
        {On::kTick},
        {On::kAfter, "", 600000},
        {On::kTick},
        {On::kSent, "", 100},
        kOk200,
        kLength2,
        kHeadEnd,
        {On::kBody, "{}"}}},
      {"the head on its way",
       {{On::kSocket},
        {On::kConnected},
        {On::kReadyNew},
        {On::kWritten, "", 1},
        {On::kTick},
        {On::kAfter, "", 600000},
        {On::kSent, "", 100},
        {On::kTick},
        kOk200,
        kLength2,
        kHeadEnd,
        {On::kBody, "{}"}}},
  };
  for (const Case& c : cases) check(c);
}

TEST(ExchangeTest, AHeadTooLargeForHttp2IsNamed) {
  const std::string too_large = head_too_large_text(70000);
  const Case cases[] = {
      {"refused on a new connection",
       {{On::kSocket}, {On::kConnected}, {On::kReadyNew}, {On::kTick, "", 0, Action::kEnd}},
       TransferEnd::kStopped,
       "",
       Verdict::Kind::kFailure,
       too_large,
       true,
       true,
       100,
       ProxyKind::kNone,
       70000},
      {"refused on a kept connection, then a new one",
       {{On::kReadyKept},
        {On::kTick, "", 0, Action::kSendAgain},
        {On::kBegin},
        {On::kSocket},
        {On::kConnected},
        {On::kReadyNew},
        {On::kTick, "", 0, Action::kEnd}},
       TransferEnd::kStopped,
       "",
       Verdict::Kind::kFailure,
       too_large,
       true,
       true,
       100,
       ProxyKind::kNone,
       70000},
      {"a stream failure before any reply", on_new_connection(0), TransferEnd::kStreamError,
       "stream error", Verdict::Kind::kFailure, too_large, true, false, 100, ProxyKind::kNone,
       70000},
      {"within the limit: the cause as it stands", on_new_connection(0), TransferEnd::kStreamError,
       "stream error", Verdict::Kind::kFailure, "stream error", true, false, 100, ProxyKind::kNone,
       kHttp2HeaderBlockLimit},
      {"a failure before the connection is ready is not the head's",
       {{On::kSocket}, {On::kAfter, "", 30000}, {On::kTick, "", 0, Action::kEnd}},
       TransferEnd::kStopped,
       "",
       Verdict::Kind::kFailure,
       "connect timed out after 30 s",
       true,
       false,
       100,
       ProxyKind::kNone,
       70000},
  };
  for (const Case& c : cases) check(c);
}

TEST(ExchangeTest, EachAttemptStartsAfresh) {
  // A reply of the first attempt leaves nothing for the second.
  Case c{"",
         std::vector<Step>{
             {On::kReadyKept}, {On::kLine, "HTTP/1.1 200 OK"}, {On::kLine, "X: 1"}, {On::kBegin}} +
             on_new_connection() +
             std::vector<Step>{
                 {On::kLine, "HTTP/1.1 201 Created"}, kLength2, kHeadEnd, {On::kBody, "{}"}}};
  Outcome run = drive(c);
  EXPECT_EQ(run.verdict.kind, Verdict::Kind::kReply);
  EXPECT_EQ(run.status, 201);
  EXPECT_FALSE(run.retire);
}

TEST(Http2HeaderBlockTest, BoundsAsNghttp2Does) {
  Request request{"POST", "https://api.example.com/up?x=1", {{"Cookie", "a=b"}}, true};
  // 17, then 12 a field: :method POST, :path /up?x=1, :scheme https, :authority
  // api.example.com, user-agent, content-length 5, cookie a=b, accept-encoding gzip.
  std::size_t expected = 17 + (7 + 4) + (5 + 7) + (7 + 5) + (10 + 15) +
                         (10 + std::string_view(kUserAgent).size()) + (14 + 5) + (6 + 3) +
                         (15 + 4) + 8 * 12;
  EXPECT_EQ(http2_header_block_bound(request, 12345), expected);
  Request large = request;
  large.headers[0].value = std::string(65536, 't');
  EXPECT_GT(http2_header_block_bound(large, 1), kHttp2HeaderBlockLimit);
}

}  // namespace
}  // namespace bfs
