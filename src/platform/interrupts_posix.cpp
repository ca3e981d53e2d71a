#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/interrupts.h"

namespace bfs {
namespace {

constexpr std::array<int, 4> kInterrupts = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Read by the handler, so plain static storage set before it is installed.
char reset_text[64];
std::size_t reset_length = 0;
struct sigaction previous[kInterrupts.size()];

sigset_t interrupt_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal_number : kInterrupts) sigaddset(&set, signal_number);
  return set;
}

// Async-signal-safe only: write, sigaction, raise. The signal is blocked while the handler
// runs, so the raised one takes effect, with the default action, as the handler returns.
void on_interrupt(int signal_number) {
  ssize_t ignored = ::write(STDERR_FILENO, reset_text, reset_length);
  (void)ignored;
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal_number, &fallback, nullptr);
  raise(signal_number);
}

}  // namespace

InterruptReset::InterruptReset(std::string_view reset) {
  reset_length = std::min(reset.size(), sizeof reset_text - 1);
  if (reset_length > 0) std::memcpy(reset_text, reset.data(), reset_length);
  struct sigaction action {};
  action.sa_handler = on_interrupt;
  action.sa_mask = interrupt_set();  // one handler at a time
  for (std::size_t i = 0; i < kInterrupts.size(); ++i) {
    sigaction(kInterrupts[i], nullptr, &previous[i]);
    // An interrupt that was ignored when the program started (nohup) stays ignored.
    if (previous[i].sa_handler == SIG_IGN) continue;
    sigaction(kInterrupts[i], &action, nullptr);
  }
}

InterruptReset::~InterruptReset() {
  for (std::size_t i = 0; i < kInterrupts.size(); ++i) {
    sigaction(kInterrupts[i], &previous[i], nullptr);
  }
}

namespace {
sigset_t held_before;
}  // namespace

HeldInterrupts::HeldInterrupts() {
  sigset_t set = interrupt_set();
  pthread_sigmask(SIG_BLOCK, &set, &held_before);
}

HeldInterrupts::~HeldInterrupts() { pthread_sigmask(SIG_SETMASK, &held_before, nullptr); }

bool HeldInterrupts::arrived() const {
  sigset_t pending;
  sigemptyset(&pending);
  if (sigpending(&pending) != 0) return false;
  return std::any_of(kInterrupts.begin(), kInterrupts.end(),
                     [&](int signal_number) { return sigismember(&pending, signal_number) == 1; });
}

}  // namespace bfs
