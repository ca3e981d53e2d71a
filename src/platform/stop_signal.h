// How the server is told to stop: SIGINT, SIGTERM or SIGHUP (on Windows a console's Ctrl-C,
// Ctrl-Break or close), waited for without using the processor.
#pragma once

namespace bfs {

// Made before any thread of the process is started, so that every thread leaves these signals
// to wait(). A signal that the caller set to be ignored stays ignored.
class StopSignal {
 public:
  StopSignal();
  ~StopSignal();
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  // Blocks until the first stop signal comes. From then on, a second one ends the process at
  // once, as it would have without this.
  void wait();
};

}  // namespace bfs
