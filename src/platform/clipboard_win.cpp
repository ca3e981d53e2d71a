#include "platform/clipboard.h"

namespace bfs {

Expected<ClipboardImage> read_clipboard_image(std::uint64_t /*limit*/) {
  return Error{"reading the clipboard is not supported in this build"};
}

}  // namespace bfs
