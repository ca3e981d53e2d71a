// Running a helper program (such as a clipboard tool) as a child process and taking what it
// writes, within a time limit and a size limit.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "expected.h"

namespace bfs {

struct ChildCommand {
  std::vector<std::string> argv;  // the program first, looked up in PATH; no shell
  std::chrono::milliseconds time_limit{5000};
  std::size_t output_limit = 0;  // bytes of standard output; one more and the child is killed
};

enum class ChildEnd {
  exited,             // it ended by itself: exit_status says how
  not_found,          // no such program (in PATH, or at the path given)
  timed_out,          // still running, or its output still open, at the time limit: killed
  output_over_limit,  // wrote more than output_limit bytes: killed
};

struct ChildResult {
  ChildEnd end = ChildEnd::exited;
  int exit_status = 0;  // for `exited`: the exit code, or 128 + the signal that ended it
  std::string output;   // standard output, at most output_limit bytes
  std::string errors;   // the first kChildErrorsKept bytes of standard error
};

// Standard error is read all along, so that a talkative child never stalls, but only its start
// is kept: enough for a message.
inline constexpr std::size_t kChildErrorsKept = 4096;

// Runs the program with standard input on the null device and its standard output and
// standard error each on a pipe of its own; returns once it has ended and been reaped, at the
// latest soon after the time limit. The child inherits the environment. An error only when
// the system refuses (pipes, processes): "cannot run <program>: <reason>".
Expected<ChildResult> run_child_process(const ChildCommand& command);

}  // namespace bfs
