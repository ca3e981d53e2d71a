// Puts an image on the Windows clipboard as a program that the user copied it from would, for
// the tests of `bfs-upload upload` under wine:
//   put_clipboard_image FORMAT=FILE...
// FORMAT is PNG or image/png (the formats browsers and image editors register), CF_DIB or
// CF_DIBV5 (a bitmap: FILE holds its header, colours and pixels). The clipboard is emptied
// first; without arguments it is left empty. The exit status is 0 once all is there.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace {

UINT format_named(const std::string& name) {
  if (name == "CF_DIB") return CF_DIB;
  if (name == "CF_DIBV5") return CF_DIBV5;
  if (name == "PNG" || name == "image/png") return RegisterClipboardFormatA(name.c_str());
  return 0;
}

bool put(UINT format, const std::string& bytes) {
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes.empty() ? 1 : bytes.size());
  if (memory == nullptr) return false;
  std::memcpy(GlobalLock(memory), bytes.data(), bytes.size());
  GlobalUnlock(memory);
  if (SetClipboardData(format, memory) != nullptr) return true;  // the clipboard owns it now
  GlobalFree(memory);
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  // The clipboard takes data only from a window that owns it.
  HWND window =
      CreateWindowExA(0, "STATIC", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  if (window == nullptr || !OpenClipboard(window)) {
    std::fprintf(stderr, "put_clipboard_image: cannot open the clipboard (%lu)\n", GetLastError());
    return 1;
  }
  int status = EmptyClipboard() ? 0 : 1;
  for (int i = 1; i < argc && status == 0; ++i) {
    const std::string argument = argv[i];
    const std::size_t equals = argument.find('=');
    const UINT format = format_named(argument.substr(0, equals));
    std::ifstream file(argument.substr(equals + 1), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)),
                            std::istreambuf_iterator<char>());
    if (equals == std::string::npos || format == 0 || !file || !put(format, bytes)) {
      std::fprintf(stderr, "put_clipboard_image: cannot put %s (%lu)\n", argv[i], GetLastError());
      status = 1;
    }
  }
  CloseClipboard();
  DestroyWindow(window);
  return status;
}
