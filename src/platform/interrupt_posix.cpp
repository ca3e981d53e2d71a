#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>

#include "platform/interrupt.h"

namespace bfs {
namespace {

// Read by the signal handler: it must be a lock-free atomic.
std::atomic<bool> line_shown{false};
static_assert(std::atomic<bool>::is_always_lock_free);

// Async-signal-safe throughout: poll, write and raise only.
extern "C" void erase_then_end(int signal_number) {
  const int saved_errno = errno;
  if (line_shown.load()) {
    // A terminal whose output is stopped (Ctrl-S) would hold the write, and the process with
    // it: ending matters more than a clean line.
    pollfd entry{STDERR_FILENO, POLLOUT, 0};
    if (::poll(&entry, 1, 0) == 1 && (entry.revents & POLLOUT) != 0) {
      static constexpr char kErase[] = "\r\x1b[K";  // as the progress line erases itself
      [[maybe_unused]] ssize_t written = ::write(STDERR_FILENO, kErase, sizeof kErase - 1);
    }
  }
  // The action is the default again (SA_RESETHAND); the signal, blocked while this handler
  // runs, ends the process as soon as the handler returns.
  ::raise(signal_number);
  errno = saved_errno;
}

}  // namespace

void erase_shown_line_on_interrupt() {
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction current {};
    if (::sigaction(signal_number, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) {
      continue;
    }
    struct sigaction action {};
    action.sa_handler = erase_then_end;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    ::sigaction(signal_number, &action, nullptr);
  }
}

void note_shown_line(std::optional<std::size_t> columns) noexcept {
  line_shown.store(columns.has_value());
}

}  // namespace bfs
