#include "http/connection_reuse.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

namespace bfs {
namespace {

TEST(ConnectionReuseTest, ProtocolOfAStatusLine) {
  EXPECT_EQ(protocol_of_status_line("HTTP/1.1 200 OK\r\n"), WireProtocol::kHttp1);
  EXPECT_EQ(protocol_of_status_line("HTTP/1.0 200 OK\r\n"), WireProtocol::kHttp1);
  EXPECT_EQ(protocol_of_status_line("HTTP/2 200 \r\n"), WireProtocol::kHttp2);
  EXPECT_EQ(protocol_of_status_line("ICY 200 OK\r\n"), WireProtocol::kUnknown);
}

TEST(ConnectionReuseTest, WhichKeptConnectionsMayCarryARequest) {
  struct Case {
    WireProtocol protocol;
    IdleSocket look;
    bool may;
  };
  const IdleSocket quiet{false, false};
  const IdleSocket waiting{true, false};  // a close_notify, or anything else
  const IdleSocket closed{false, true};
  const IdleSocket waiting_and_closed{true, true};
  const Case cases[] = {
      {WireProtocol::kHttp1, quiet, true},
      {WireProtocol::kHttp1, waiting, false},
      {WireProtocol::kHttp1, closed, false},
      {WireProtocol::kHttp1, waiting_and_closed, false},
      // HTTP/2 servers send frames of their own (settings, pings): libcurl reads them.
      {WireProtocol::kHttp2, quiet, true},
      {WireProtocol::kHttp2, waiting, true},
      {WireProtocol::kHttp2, closed, false},
      {WireProtocol::kHttp2, waiting_and_closed, false},
      {WireProtocol::kUnknown, waiting, true},
      {WireProtocol::kUnknown, closed, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(may_carry_request(c.protocol, c.look), c.may)
        << static_cast<int>(c.protocol) << " " << c.look.data_waiting << c.look.closed_by_peer;
  }
}

TEST(ConnectionReuseTest, HeldBackOnlyWhenNothingWasWrittenForCertain) {
  using Count = std::optional<std::uint64_t>;
  struct Case {
    Count when_ready;
    Count after_head;
    bool held_back;
  };
  const Case cases[] = {
      {1000, 1000, true},
      {1000, 1090, false},
      {0, 0, true},
      // A count the system does not give says nothing.
      {std::nullopt, 1000, false},
      {1000, std::nullopt, false},
      {std::nullopt, std::nullopt, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(held_back(c.when_ready, c.after_head), c.held_back)
        << c.when_ready.value_or(-1) << " " << c.after_head.value_or(-1);
  }
}

}  // namespace
}  // namespace bfs
