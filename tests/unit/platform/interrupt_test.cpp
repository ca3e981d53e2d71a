// What an interrupt does to the process: each case runs in a child process of its own (a death
// test), whose standard error and end are checked. Windows has no signals to raise; its console
// events are left to the suite that runs the program under wine.
#ifndef _WIN32

#include "platform/interrupt.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>

namespace bfs {
namespace {

using ::testing::Eq;
using ::testing::ExitedWithCode;
using ::testing::KilledBySignal;

// A child that is still alive after the interrupt says so and ends with this status.
constexpr int kSurvived = 7;

[[noreturn]] void survive() {
  std::fputs("survived", stderr);
  std::fflush(stderr);
  ::_exit(kSurvived);
}

void say(const char* words) {
  std::fputs(words, stderr);
  std::fflush(stderr);
}

// SIGQUIT's default action dumps core: not in a test (whether to a file or to a program).
void no_core_files() { ::prctl(PR_SET_DUMPABLE, 0); }

struct Case {
  const char* name;
  int signal_number;
};

class InterruptTest : public ::testing::TestWithParam<Case> {};

TEST_P(InterruptTest, LastWordsThenTheSignalsOwnEnd) {
  const int signal_number = GetParam().signal_number;
  EXPECT_EXIT(
      {
        no_core_files();
        LastWords last_words("\x1b[0m");
        ::raise(signal_number);
        survive();
      },
      KilledBySignal(signal_number), Eq("\x1b[0m"));
}

TEST_P(InterruptTest, ShownLineIsErasedAfterTheText) {
  const int signal_number = GetParam().signal_number;
  EXPECT_EXIT(
      {
        no_core_files();
        LastWords last_words("reset");
        last_words.shown_line(40);
        ::raise(signal_number);
        survive();
      },
      KilledBySignal(signal_number), Eq("reset\r\x1b[K"));
}

TEST_P(InterruptTest, IgnoredSignalStaysIgnoredAndIsNotHeld) {
  const int signal_number = GetParam().signal_number;
  EXPECT_EXIT(
      {
        ::signal(signal_number, SIG_IGN);
        LastWords last_words("reset");
        last_words.shown_line(40);
        ::raise(signal_number);
        HeldInterrupts held;
        ::raise(signal_number);
        if (held.arrived()) say("arrived ");
        survive();
      },
      ExitedWithCode(kSurvived), Eq("survived"));
}

TEST_P(InterruptTest, HeldInterruptEndsTheProcessWhenLetGo) {
  const int signal_number = GetParam().signal_number;
  EXPECT_EXIT(
      {
        no_core_files();
        LastWords last_words("reset");
        {
          HeldInterrupts held;
          if (held.arrived()) say("too early ");
          ::raise(signal_number);
          if (held.arrived()) say("held ");
        }
        survive();
      },
      KilledBySignal(signal_number), Eq("held reset"));
}

// libcurl resolves names on threads of its own: an interrupt that the kernel gives to one of
// them waits as well.
TEST_P(InterruptTest, HeldInterruptWaitsOnEveryThread) {
  const int signal_number = GetParam().signal_number;
  EXPECT_EXIT(
      {
        no_core_files();
        LastWords last_words("reset");
        {
          HeldInterrupts held;
          std::thread([signal_number] { ::raise(signal_number); }).join();
          if (held.arrived()) say("held ");
        }
        survive();
      },
      KilledBySignal(signal_number), Eq("held reset"));
}

INSTANTIATE_TEST_SUITE_P(Signals, InterruptTest,
                         ::testing::Values(Case{"SIGINT", SIGINT}, Case{"SIGTERM", SIGTERM},
                                           Case{"SIGHUP", SIGHUP}, Case{"SIGQUIT", SIGQUIT}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.name);
                         });

// The sign-in runs inside the run's progress line: its reset speaks while it lives, then the
// line's erase again.
TEST(LastWordsTest, InnermostSpeaks) {
  EXPECT_EXIT(
      {
        LastWords outer;
        outer.shown_line(40);
        {
          LastWords inner("reset");
          if (::fork() == 0) ::raise(SIGTERM);  // the child ends here, saying "reset"
          int status = 0;
          ::wait(&status);
          if (!WIFSIGNALED(status) || WTERMSIG(status) != SIGTERM) survive();
        }
        ::raise(SIGTERM);
        survive();
      },
      KilledBySignal(SIGTERM), Eq("reset\r\x1b[K"));
}

TEST(LastWordsTest, LineNoLongerShownIsLeftAlone) {
  EXPECT_EXIT(
      {
        LastWords last_words;
        last_words.shown_line(80);
        last_words.shown_line(std::nullopt);
        ::raise(SIGTERM);
        survive();
      },
      KilledBySignal(SIGTERM), Eq(""));
}

TEST(LastWordsTest, SignalsActAsBeforeOnceLastWordsGo) {
  EXPECT_EXIT(
      {
        ::signal(SIGHUP, SIG_IGN);
        { LastWords last_words("reset"); }
        ::raise(SIGHUP);  // still ignored
        ::raise(SIGTERM);
        survive();
      },
      KilledBySignal(SIGTERM), Eq(""));
}

// Standard error becomes a pipe that nobody reads, filled up, as a stopped terminal holds
// its output: true when it is full and blocking again.
bool stderr_into_full_pipe() {
  int ends[2];
  if (::pipe(ends) != 0 || ::fcntl(ends[1], F_SETFL, O_NONBLOCK) != 0) return false;
  const char fill[4096] = {};
  for (std::size_t piece : {sizeof fill, std::size_t{1}}) {
    while (::write(ends[1], fill, piece) > 0) {
    }
    if (errno != EAGAIN) return false;
  }
  // The read end stays open (and unread), so a write waits instead of failing.
  return ::fcntl(ends[1], F_SETFL, 0) == 0 && ::dup2(ends[1], STDERR_FILENO) == STDERR_FILENO;
}

// The end never waits for a standard error that takes nothing: the last words are left out. A
// child held up would be ended by its alarm instead, a signal other than the interrupt's.
TEST(LastWordsTest, FullStandardErrorDoesNotHoldTheEnd) {
  EXPECT_EXIT(
      {
        if (!stderr_into_full_pipe()) ::_exit(kSurvived);
        ::alarm(5);
        LastWords last_words("reset");
        last_words.shown_line(40);
        ::raise(SIGINT);
        ::_exit(kSurvived);
      },
      KilledBySignal(SIGINT), Eq(""));
}

}  // namespace
}  // namespace bfs

#endif  // _WIN32
