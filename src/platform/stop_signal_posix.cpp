#include <pthread.h>
#include <signal.h>

#include <cerrno>

#include "platform/stop_signal.h"

namespace bfs {
namespace {

sigset_t stop_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

// Blocked in the calling thread, and so in every thread it starts afterwards: the signals wait
// for sigwait() alone, and no thread is interrupted in a system call by them.
StopSignal::StopSignal() {
  const sigset_t set = stop_signals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

StopSignal::~StopSignal() {
  const sigset_t set = stop_signals();
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

void StopSignal::wait() {
  const sigset_t set = stop_signals();
  int signal_number = 0;
  while (sigwait(&set, &signal_number) != 0) {
  }
  // This thread takes the next one as its default action says: the process ends at once.
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

}  // namespace bfs
