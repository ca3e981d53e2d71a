#include <windows.h>

#include <atomic>

#include "platform/stop_signal.h"

namespace bfs {
namespace {

HANDLE stop_event = nullptr;
std::atomic<bool> stop_taken{false};

// On the system's own thread for console events: the first one stops the server; a later one
// is left to the system's handler, which ends the process.
BOOL WINAPI on_console_event(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
      if (stop_taken.exchange(true)) return FALSE;
      SetEvent(stop_event);
      // A closing console ends the process when this returns: the server gets a moment first.
      if (event == CTRL_CLOSE_EVENT) Sleep(3000);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

StopSignal::StopSignal() {
  stop_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(on_console_event, TRUE);
}

StopSignal::~StopSignal() {
  SetConsoleCtrlHandler(on_console_event, FALSE);
  CloseHandle(stop_event);
  stop_event = nullptr;
}

void StopSignal::wait() { WaitForSingleObject(stop_event, INFINITE); }

}  // namespace bfs
