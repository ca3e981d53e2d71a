#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/process.h"
#include "platform/utf16.h"
#include "platform/windows_command_line.h"

namespace bfs {
namespace {

// A standard handle that is missing, or that names no open object (a parent may pass a handle
// value it has closed, which a later file or socket could be given), becomes the NUL device.
void open_missing_standard_handles() {
  for (DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    HANDLE handle = GetStdHandle(which);
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
      SetLastError(NO_ERROR);
      if (GetFileType(handle) != FILE_TYPE_UNKNOWN || GetLastError() == NO_ERROR) continue;
    }
    HANDLE null_device =
        CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (null_device != INVALID_HANDLE_VALUE) SetStdHandle(which, null_device);
  }
}

}  // namespace

void prepare_process() {
  open_missing_standard_handles();
  // No "insert a disk" dialog box for a path on an empty drive: the open just fails.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  // Both copies of the environment: the C runtime's and the process's, which libcurl reads.
  for (const wchar_t* name : {L"SSLKEYLOGFILE", L"GNUTLS_KEYLOGFILE"}) {
    _wputenv((std::wstring(name) + L"=").c_str());  // "NAME=" removes it
    SetEnvironmentVariableW(name, nullptr);
  }
  // The program writes through the Windows API, but should anything go through the C runtime,
  // it must not turn LF into CR LF either. (A stream that had no handle at start has no
  // descriptor to set.)
  for (FILE* stream : {stdout, stderr}) {
    if (_fileno(stream) >= 0) _setmode(_fileno(stream), _O_BINARY);
  }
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
