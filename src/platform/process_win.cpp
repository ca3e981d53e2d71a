#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <string_view>

#include "platform/process.h"
#include "platform/utf16.h"
#include "platform/windows_command_line.h"

namespace bfs {

void prepare_process() {
  // No "insert a disk" dialog box for a path on an empty drive: the open just fails.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  // The program writes through the Windows API, but should anything go through the C runtime,
  // it must not turn LF into CR LF either.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

// The narrow argv holds the ANSI code page's rendering, in which names outside it become "?";
// the wide command line holds them all.
std::vector<std::string> program_arguments(int /*argc*/, char** /*argv*/) {
  std::wstring_view line = GetCommandLineW();
  std::vector<std::string> arguments;
  for (const std::u16string& argument :
       split_windows_command_line(std::u16string(line.begin(), line.end()))) {
    arguments.push_back(utf16_to_utf8(argument));
  }
  return arguments;
}

std::string local_timestamp() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  char text[32];
  std::snprintf(text, sizeof text, "%04u/%02u/%02u %02u:%02u:%02u", now.wYear, now.wMonth, now.wDay,
                now.wHour, now.wMinute, now.wSecond);
  return text;
}

}  // namespace bfs
