#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>

#include "console.h"
#include "platform/interrupt.h"

namespace bfs {
namespace {

// How long a HeldInterrupts that let an interrupt go waits for it to end the process.
constexpr DWORD kEndWait = 10'000;

// The words of each LastWords alive, outermost first; the handler, which Windows runs on a
// thread of its own for each event, reads the innermost. A LastWords fills its own before it
// counts, so the handler never sees them half written.
struct Words {
  char text[64];
  std::size_t text_length = 0;
  std::atomic<long long> shown_columns{-1};  // the width of the line shown, or -1 for none
};
constexpr int kMostWords = 4;
Words words[kMostWords];
std::atomic<int> words_count{0};

std::atomic<bool> came{false};
// Taken by a HeldInterrupts while it lives, and for good by the first handler to speak.
SRWLOCK turn = SRWLOCK_INIT;

// Overwrites the line with blanks, as the progress line erases itself on a console.
void erase_line(long long columns) {
  HANDLE console = GetStdHandle(STD_ERROR_HANDLE);
  wchar_t blanks[256];
  std::fill(std::begin(blanks), std::end(blanks), L' ');
  DWORD written = 0;
  WriteConsoleW(console, L"\r", 1, &written, nullptr);
  while (columns > 0) {
    DWORD piece = static_cast<DWORD>(std::min<long long>(columns, std::size(blanks)));
    if (!WriteConsoleW(console, blanks, piece, &written, nullptr) || written == 0) break;
    columns -= written;
  }
  WriteConsoleW(console, L"\r", 1, &written, nullptr);
}

// Returning FALSE passes the event on to the system's handler, which ends the process. The
// turn is never given back: a later event, or a HeldInterrupts, waits for that end.
BOOL WINAPI say_last_words(DWORD /*event*/) {
  came.store(true);
  AcquireSRWLockExclusive(&turn);
  const int count = words_count.load();
  if (count > 0) {
    const Words& last = words[count - 1];
    try {
      system_console().write_err(std::string_view(last.text, last.text_length));
    } catch (...) {
    }
    const long long columns = last.shown_columns.load();
    if (columns >= 0) erase_line(columns);
  }
  return FALSE;
}

}  // namespace

LastWords::LastWords(std::string_view text) : depth_(words_count.load()) {
  if (depth_ >= kMostWords) return;
  Words& own = words[depth_];
  own.text_length = std::min(text.size(), sizeof own.text);
  if (own.text_length > 0) std::memcpy(own.text, text.data(), own.text_length);
  own.shown_columns.store(-1);
  if (depth_ == 0) SetConsoleCtrlHandler(say_last_words, TRUE);
  words_count.store(depth_ + 1);
}

LastWords::~LastWords() {
  if (depth_ >= kMostWords) return;
  words_count.store(depth_);
  if (depth_ == 0) SetConsoleCtrlHandler(say_last_words, FALSE);
}

void LastWords::shown_line(std::optional<std::size_t> columns) noexcept {
  if (depth_ < kMostWords) {
    words[depth_].shown_columns.store(columns ? static_cast<long long>(*columns) : -1);
  }
}

// An interrupt that came before waits here for the end it is bringing.
HeldInterrupts::HeldInterrupts() { AcquireSRWLockExclusive(&turn); }

HeldInterrupts::~HeldInterrupts() {
  ReleaseSRWLockExclusive(&turn);
  // The handler, let go, ends the process: wait for that rather than go on as if nothing came.
  if (came.load()) Sleep(kEndWait);
}

bool HeldInterrupts::arrived() const { return came.load(); }

}  // namespace bfs
