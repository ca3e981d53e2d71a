#include "platform/child_process.h"

namespace bfs {

// The Windows build reads the clipboard itself and runs no helper program.
Expected<ChildResult> run_child_process(const ChildCommand& command) {
  return Error{"cannot run " + (command.argv.empty() ? std::string() : command.argv[0]) +
               ": helper programs are not run on Windows"};
}

}  // namespace bfs
