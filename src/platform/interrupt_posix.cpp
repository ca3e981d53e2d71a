#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/interrupt.h"

namespace bfs {
namespace {

constexpr std::array<int, 4> kInterrupts = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr char kEraseLine[] = "\r\x1b[K";  // as the progress line erases itself

// The words of each LastWords alive, outermost first; the handler reads the innermost. A
// LastWords fills its own before it counts, so the handler never sees them half written.
struct Words {
  char text[64];
  std::size_t text_length = 0;
  std::atomic<bool> line_shown{false};
};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free);
constexpr int kMostWords = 4;
Words words[kMostWords];
std::atomic<int> words_count{0};

// Set as the outermost LastWords installs the handler.
sigset_t handled;  // the interrupts whose handler is ours: not those given to us ignored
struct sigaction previous[kInterrupts.size()];

// While a HeldInterrupts lives, an interrupt that comes is only noted here, on whichever thread
// the kernel gave it to (libcurl resolves names on threads of its own): a signal mask would
// hold it on the calling thread alone.
std::atomic<bool> holding{false};
std::atomic<int> held_signal{0};
// The first interrupt to speak; any later one, on another thread, waits for the end it brings.
std::atomic<bool> spoken{false};

void write_err(const char* bytes, std::size_t length) {
  [[maybe_unused]] ssize_t written = ::write(STDERR_FILENO, bytes, length);
}

// The last words, then the signal's own end. Async-signal-safe throughout: poll, write,
// sigaction, raise, pause, pthread_sigmask and lock-free atomics only. The caller has every
// interrupt blocked on its thread.
void end_with(int signal_number) {
  if (spoken.exchange(true)) {
    for (;;) ::pause();  // another thread is ending the process
  }
  const int count = words_count.load();
  // A terminal whose output is stopped (Ctrl-S) would hold the write, and the process with it:
  // ending matters more than a tidy terminal.
  pollfd entry{STDERR_FILENO, POLLOUT, 0};
  if (count > 0 && ::poll(&entry, 1, 0) == 1 && (entry.revents & POLLOUT) != 0) {
    const Words& last = words[count - 1];
    write_err(last.text, last.text_length);
    if (last.line_shown.load()) write_err(kEraseLine, sizeof kEraseLine - 1);
  }
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(signal_number, &fallback, nullptr);
  ::raise(signal_number);
  // The raised signal waits while it is blocked; let it take effect now, before any other.
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal_number);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
}

// Every interrupt is blocked on this thread while it runs. The signal is noted before
// `holding` is read, so that a HeldInterrupts letting go at this moment still finds it.
extern "C" void say_last_words(int signal_number) {
  const int saved_errno = errno;
  int none = 0;
  held_signal.compare_exchange_strong(none, signal_number);
  if (!holding.load()) end_with(signal_number);
  errno = saved_errno;
}

void install() {
  struct sigaction action {};
  action.sa_handler = say_last_words;
  sigemptyset(&action.sa_mask);
  for (int signal_number : kInterrupts) sigaddset(&action.sa_mask, signal_number);
  sigemptyset(&handled);
  for (std::size_t i = 0; i < kInterrupts.size(); ++i) {
    // An interrupt ignored when the program started (nohup) stays ignored.
    if (::sigaction(kInterrupts[i], nullptr, &previous[i]) != 0 ||
        previous[i].sa_handler == SIG_IGN) {
      continue;
    }
    if (::sigaction(kInterrupts[i], &action, nullptr) == 0) sigaddset(&handled, kInterrupts[i]);
  }
}

void uninstall() {
  for (std::size_t i = 0; i < kInterrupts.size(); ++i) {
    if (sigismember(&handled, kInterrupts[i]) == 1) {
      ::sigaction(kInterrupts[i], &previous[i], nullptr);
    }
  }
  sigemptyset(&handled);
}

}  // namespace

LastWords::LastWords(std::string_view text) : depth_(words_count.load()) {
  if (depth_ >= kMostWords) return;
  Words& own = words[depth_];
  own.text_length = std::min(text.size(), sizeof own.text);
  if (own.text_length > 0) std::memcpy(own.text, text.data(), own.text_length);
  own.line_shown.store(false);
  if (depth_ == 0) install();
  words_count.store(depth_ + 1);
}

LastWords::~LastWords() {
  if (depth_ >= kMostWords) return;
  words_count.store(depth_);
  if (depth_ == 0) uninstall();
}

void LastWords::shown_line(std::optional<std::size_t> columns) noexcept {
  if (depth_ < kMostWords) words[depth_].line_shown.store(columns.has_value());
}

HeldInterrupts::HeldInterrupts() {
  held_signal.store(0);
  holding.store(true);
}

// An interrupt that came meanwhile ends the process now, as its handler would have.
HeldInterrupts::~HeldInterrupts() {
  holding.store(false);
  if (const int signal_number = held_signal.load(); signal_number != 0) {
    sigset_t interrupts;
    sigemptyset(&interrupts);
    for (int interrupt : kInterrupts) sigaddset(&interrupts, interrupt);
    ::pthread_sigmask(SIG_BLOCK, &interrupts, nullptr);  // as inside the handler
    end_with(signal_number);
  }
}

bool HeldInterrupts::arrived() const { return held_signal.load() != 0; }

}  // namespace bfs
