#include <unistd.h>

#include <cerrno>

#include "console.h"

namespace bfs {
namespace {

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return;  // the reader went away or the device failed: nothing sensible to do
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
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
