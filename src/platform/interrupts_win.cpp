#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "console.h"
#include "platform/interrupts.h"

namespace bfs {
namespace {

char reset_text[64];
std::size_t reset_length = 0;
std::atomic<bool> held{false};
std::atomic<bool> arrived_while_held{false};
HANDLE released = nullptr;  // a manual-reset event, set while nothing is held

// Runs on a thread of its own that Windows starts for the console event. Returning FALSE
// passes the event on to the default handler, which ends the process.
BOOL WINAPI on_console_event(DWORD /*event*/) {
  system_console().write_err(std::string_view(reset_text, reset_length));
  if (held.load()) {
    arrived_while_held.store(true);
    if (released != nullptr) WaitForSingleObject(released, INFINITE);
  }
  return FALSE;
}

}  // namespace

InterruptReset::InterruptReset(std::string_view reset) {
  reset_length = std::min(reset.size(), sizeof reset_text - 1);
  if (reset_length > 0) std::memcpy(reset_text, reset.data(), reset_length);
  if (released == nullptr) released = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  SetConsoleCtrlHandler(on_console_event, TRUE);
}

InterruptReset::~InterruptReset() { SetConsoleCtrlHandler(on_console_event, FALSE); }

HeldInterrupts::HeldInterrupts() {
  if (released != nullptr) ResetEvent(released);
  held.store(true);
}

HeldInterrupts::~HeldInterrupts() {
  held.store(false);
  if (released != nullptr) SetEvent(released);
}

bool HeldInterrupts::arrived() const { return arrived_while_held.load(); }

}  // namespace bfs
