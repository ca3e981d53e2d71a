#include <pwd.h>
#include <unistd.h>

#include <vector>

#include "platform/environment.h"
#include "platform/home_directory.h"

namespace bfs {

std::string home_directory() {
  if (std::string home = environment_variable("HOME"); !home.empty()) return home;
  // No HOME (a service, a bare environment): the password database still knows.
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr || found->pw_dir == nullptr) {
    return {};
  }
  return found->pw_dir;
}

}  // namespace bfs
