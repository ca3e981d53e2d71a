#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <string>

#include "console.h"
#include "platform/utf16.h"
#include "text/utf8.h"

namespace bfs {
namespace {

// Large console writes fail on some Windows versions; pieces this size always go through.
constexpr std::size_t kConsolePiece = 8192;

// A console shows the text as Unicode whatever its code page; WriteConsoleW takes UTF-16.
void write_console(HANDLE handle, std::string_view bytes) {
  std::u16string text = utf8_to_utf16(bytes);
  std::size_t done = 0;
  while (done < text.size()) {
    std::size_t piece = std::min(kConsolePiece, text.size() - done);
    // Never split a surrogate pair between two writes.
    if (done + piece < text.size() && is_high_surrogate(text[done + piece - 1])) --piece;
    DWORD written = 0;
    if (!WriteConsoleW(handle, text.data() + done, static_cast<DWORD>(piece), &written, nullptr) ||
        written == 0) {
      return;
    }
    done += written;
  }
}

// A file or a pipe gets the UTF-8 bytes as they are: no code page, no CR before LF.
// A short write goes on with the rest. A pipe in PIPE_NOWAIT mode reports success with
// nothing written while it is full: wait a little and try again rather than drop a line.
void write_bytes(HANDLE handle, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(handle, bytes.data(), piece, &written, nullptr)) return;
    if (written == 0) {
      Sleep(1);
      continue;
    }
    bytes.remove_prefix(written);
  }
}

// Failures are ignored: there is nowhere left to report them.
void write_to(DWORD which, std::string_view bytes) {
  HANDLE handle = GetStdHandle(which);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE || bytes.empty()) return;
  DWORD mode;
  if (GetConsoleMode(handle, &mode)) {
    write_console(handle, bytes);
  } else {
    write_bytes(handle, bytes);
  }
}

class WindowsConsole final : public Console {
 public:
  void write_out(std::string_view bytes) override { write_to(STD_OUTPUT_HANDLE, bytes); }
  void write_err(std::string_view bytes) override { write_to(STD_ERROR_HANDLE, bytes); }
};

}  // namespace

Console& system_console() {
  static WindowsConsole console;
  return console;
}

}  // namespace bfs
