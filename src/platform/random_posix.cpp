/*
 * Fills a buffer from the kernel's random source, asking again after a signal or a short answer
 * until every byte is set.
 */
#include <sys/random.h>

#include <cerrno>

#include "platform/random.h"
#include "platform/system_error_text.h"

namespace bfs {

Status fill_random(unsigned char* out, std::size_t size) {
  while (size > 0) {
    ssize_t got = ::getrandom(out, size, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return Error{"getrandom: " + errno_text(errno)};
    }
    out += got;
    size -= static_cast<std::size_t>(got);
  }
  return ok();
}

}  // namespace bfs
