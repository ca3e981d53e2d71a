#include <csignal>
#include <ctime>

#include "platform/process.h"

namespace bfs {

void prepare_process() {
  // A reader that went away must not end the process before its exit status is set.
  std::signal(SIGPIPE, SIG_IGN);
}

std::vector<std::string> program_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

std::string local_timestamp() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  char text[32] = "";
  if (localtime_r(&now, &local) != nullptr) {
    std::strftime(text, sizeof text, "%Y/%m/%d %H:%M:%S", &local);
  }
  return text;
}

}  // namespace bfs
