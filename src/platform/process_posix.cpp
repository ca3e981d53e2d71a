#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>

#include "platform/process.h"

namespace bfs {
namespace {

// Opens the null device (or, in a root without /dev, the root directory, on which writes fail
// harmlessly) on each of descriptors 0, 1 and 2 that is closed. open() takes the lowest free
// descriptor, so going upwards puts each one in its place.
void open_closed_standard_streams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened < 0) opened = ::open("/", O_RDONLY | O_DIRECTORY);
    if (opened < 0 || opened == fd) continue;
    ::dup2(opened, fd);
    ::close(opened);
  }
}

}  // namespace

void prepare_process() {
  open_closed_standard_streams();
  // A reader that went away must not end the process before its exit status is set.
  std::signal(SIGPIPE, SIG_IGN);
  ::unsetenv("SSLKEYLOGFILE");
  ::unsetenv("GNUTLS_KEYLOGFILE");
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
