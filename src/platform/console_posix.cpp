#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "console.h"

namespace bfs {
namespace {

// Waits until `fd` takes more bytes. A parent may hand us a pipe in non-blocking mode (an
// event loop sets the flag on its end, and the flag belongs to the shared open file), so a
// full pipe is a reason to wait, never to drop a line. Returns false when waiting cannot help.
bool wait_until_writable(int fd) {
  pollfd entry{fd, POLLOUT, 0};
  for (;;) {
    int ready = ::poll(&entry, 1, -1);
    if (ready > 0) return true;  // POLLERR or POLLHUP also count: the next write tells
    if (ready < 0 && errno != EINTR && errno != EAGAIN) return false;
  }
}

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(written));  // a short write goes on
      continue;
    }
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (wait_until_writable(fd)) continue;
    }
    return;  // the reader went away or the device failed: nothing sensible to do
  }
}

class PosixConsole final : public Console {
 public:
  void write_out(std::string_view bytes) override { write_all(STDOUT_FILENO, bytes); }
  void write_err(std::string_view bytes) override { write_all(STDERR_FILENO, bytes); }
};

}  // namespace

Console& system_console() {
  static PosixConsole console;
  return console;
}

}  // namespace bfs
