/*
 * Reads a whole file into memory and stages the same bytes under a temporary name beside it.
 */
#include "platform/private_files.h"

#include <string>

#include "platform/file.h"

namespace bfs {

Expected<StagedFile> copy_beside(const std::string& target) {
  constexpr std::size_t kLargest = 1 << 20;  // a credential is a few hundred bytes
  Expected<InputFile> file = InputFile::open(target);
  if (!file) return Error{"keep " + target + ": " + file.error()};
  std::string content;
  char buffer[4096];
  for (;;) {
    Expected<std::size_t> got = file->read(buffer, sizeof buffer);
    if (!got) return Error{"keep " + target + ": " + got.error()};
    if (*got == 0) break;
    content.append(buffer, *got);
    // Checked after each chunk, so at most 4096 bytes beyond the limit are ever held; exactly 1
    // MiB still passes.
    if (content.size() > kLargest) return Error{"keep " + target + ": larger than 1 MiB"};
  }
  // Staged for `target` itself, so `replace_target` on the copy puts these bytes back in place.
  Expected<StagedFile> copy = StagedFile::write(target, content);
  if (!copy) return Error{"keep " + target + ": " + copy.error()};
  return copy;
}

}  // namespace bfs
