// What an interrupt (Ctrl-C, SIGTERM, SIGHUP, SIGQUIT; on Windows a console's Ctrl-C, Ctrl-Break
// or close) does while the sign-in shows colours and writes its files.
#pragma once

#include <string_view>

namespace bfs {

// While it lives, an interrupt first writes `reset` (at most 63 bytes, such as the sequence that
// resets a terminal's colours) to standard error, then ends the process as it would have ended
// without it. One at a time.
class InterruptReset {
 public:
  explicit InterruptReset(std::string_view reset);
  ~InterruptReset();
  InterruptReset(const InterruptReset&) = delete;
  InterruptReset& operator=(const InterruptReset&) = delete;
};

// While it lives (inside an InterruptReset), an interrupt waits; `arrived` tells whether one
// came meanwhile. When it goes, an interrupt that came takes effect.
class HeldInterrupts {
 public:
  HeldInterrupts();
  ~HeldInterrupts();
  HeldInterrupts(const HeldInterrupts&) = delete;
  HeldInterrupts& operator=(const HeldInterrupts&) = delete;

  bool arrived() const;
};

}  // namespace bfs
