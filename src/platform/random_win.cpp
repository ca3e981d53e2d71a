/*
 * Fills a buffer from the system's preferred random generator, piece by piece, because
 * BCryptGenRandom takes a 32-bit length.
 */
#include <windows.h>
// After windows.h, which it needs.
#include <bcrypt.h>

#include <algorithm>

#include "platform/random.h"

namespace bfs {

Status fill_random(unsigned char* out, std::size_t size) {
  while (size > 0) {
    // At most 1 GiB, which fits a ULONG where a 64-bit size might not.
    ULONG piece = static_cast<ULONG>(std::min<std::size_t>(size, 1u << 30));
    NTSTATUS status = BCryptGenRandom(nullptr, out, piece, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (!BCRYPT_SUCCESS(status)) {
      return Error{"BCryptGenRandom: status " + std::to_string(static_cast<unsigned long>(status))};
    }
    out += piece;
    size -= piece;
  }
  return ok();
}

}  // namespace bfs
