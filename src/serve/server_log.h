// The server's lines on standard error, from whichever thread: each written whole.
#pragma once

#include <mutex>
#include <string_view>

#include "console.h"

namespace bfs {

class ServerLog {
 public:
  explicit ServerLog(Console& console) : console_(console) {}

  // Writes `line`, which ends in a line feed, at once.
  void write(std::string_view line) {
    std::lock_guard lock(mutex_);
    console_.write_err(line);
  }

 private:
  Console& console_;
  std::mutex mutex_;
};

}  // namespace bfs
