/*
 * Reads one part's stretch of a shared spool file, keeping a position of its own so that parts do
 * not disturb each other.
 */
#include "platform/spool_file.h"

#include <algorithm>

namespace bfs {

Expected<std::size_t> SpooledPart::read(char* buffer, std::size_t capacity) {
  // Never past the part's end: with length 10, position 8 and capacity 4 it asks for 2. At the end
  // it returns 0.
  const std::size_t wanted =
      static_cast<std::size_t>(std::min<std::uint64_t>(capacity, length_ - position_));
  if (wanted == 0) return std::size_t{0};
  Expected<std::size_t> got = spool_->read_at(offset_ + position_, buffer, wanted);
  if (!got) return Error{"read " + name_ + ": " + got.error()};
  position_ += *got;
  return got;
}

}  // namespace bfs
