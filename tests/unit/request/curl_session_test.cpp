// The session against listeners on the loopback interface that never let a connection get
// ready, with set-up limits short enough for a test.
#include "request/curl_session.h"

#include <gtest/gtest.h>

#include <memory>

namespace bfs {
namespace {

// main sets libcurl up (request/curl_global.h); a session made without that fails.
TEST(CurlSessionTest, NoSessionWithoutLibcurlSetUp) {
  Expected<std::unique_ptr<CurlSession>> session = CurlSession::create(ProxyEnvironment{});
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error(), "libcurl: Failed initialization");
}

}  // namespace
}  // namespace bfs

#ifdef _WIN32

namespace bfs {
namespace {

TEST(CurlSessionTest, EachPartOfTheSetUpEndsOnItsOwnLimit) {
  GTEST_SKIP() << "Windows refuses a connect to a full accept queue at once, so no connect here "
                  "can be made to wait";
}

}  // namespace
}  // namespace bfs

#else

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "request/curl_global.h"

namespace bfs {
namespace {

using std::chrono::seconds;

// A TCP listener on 127.0.0.1 that never accepts. With `fill_queue`, its accept queue is
// filled first, so the kernel drops every further SYN: a connect to it never completes.
// Without, connects complete and the TLS handshake gets no answer.
class Listener {
 public:
  explicit Listener(bool fill_queue) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        listen(listener_, fill_queue ? 0 : 8) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
    ready_ = !fill_queue || fill();
  }
  ~Listener() {
    for (int queued : queued_) close(queued);
    if (listener_ >= 0) close(listener_);
  }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  bool ready() const { return ready_; }
  std::string address() const { return "https://127.0.0.1:" + std::to_string(port_) + "/up"; }

 private:
  // Connects until a connect does not complete: the queue is full then.
  bool fill() {
    for (int i = 0; i < 16; ++i) {
      int client = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      if (client < 0) return false;
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(port_);
      connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
      pollfd done{client, POLLOUT, 0};
      if (poll(&done, 1, 500) == 0) {
        close(client);
        return true;
      }
      queued_.push_back(client);
    }
    return false;
  }

  int listener_ = -1;
  int port_ = 0;
  bool ready_ = false;
  std::vector<int> queued_;
};

TEST(CurlSessionTest, EachPartOfTheSetUpEndsOnItsOwnLimit) {
  // The handshake's limit is the shorter one: a clock that ran for the handshake while the
  // connect still waited would end first, with the wrong cause.
  const SetupLimits limits{seconds(2), seconds(60), seconds(1)};
  struct Case {
    const char* name;
    bool fill_queue;
    const char* cause;
  };
  const Case cases[] = {
      {"a connect that never completes", true, "connect timed out after 2 s"},
      {"a handshake that gets no answer", false, "TLS handshake timed out after 1 s"},
  };
  const CurlGlobal curl;  // as main sets libcurl up
  for (const Case& c : cases) {
    Listener listener(c.fill_queue);
    ASSERT_TRUE(listener.ready()) << c.name;
    Expected<std::unique_ptr<CurlSession>> session =
        CurlSession::create(ProxyEnvironment{}, nullptr, limits);
    ASSERT_TRUE(session) << session.error();
    Request request{"POST", listener.address(), {{"Content-Type", "text/plain"}}, true};

    Expected<CurlReply> reply = (*session)->perform(request, "body");

    ASSERT_FALSE(reply) << c.name;
    EXPECT_EQ(reply.error(), "Post \"" + listener.address() + "\": " + c.cause) << c.name;
  }
}

}  // namespace
}  // namespace bfs

#endif  // _WIN32
