/*
 * Finds the path of the running program and makes relative paths absolute, by text alone.
 * `program_path` asks /proc first and falls back to `argv0`, searching PATH when the name has no
 * slash; what it finds that way goes through `absolute_path`, which puts the working folder in
 * front.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/environment.h"
#include "platform/paths.h"

namespace bfs {
namespace {

std::string working_folder() {
  std::vector<char> buffer(4096);
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    // ERANGE means that the buffer was too small, so it doubles; other errors, or a buffer already
    // past 1 MiB, give "".
    if (errno != ERANGE || buffer.size() > (1u << 20)) return {};
    buffer.resize(buffer.size() * 2);
  }
  return buffer.data();
}

bool is_executable_file(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

Expected<std::string> program_path(std::string_view argv0) {
  std::vector<char> buffer(4096);
  for (;;) {
    ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) break;  // no /proc (a bare chroot): from argv[0] below
    // readlink cuts a long path without an error and adds no terminator, so a completely filled
    // buffer may hold only part of it.
    if (static_cast<std::size_t>(length) < buffer.size()) {
      return std::string(buffer.data(), static_cast<std::size_t>(length));
    }
    if (buffer.size() > (1u << 20)) break;
    buffer.resize(buffer.size() * 2);
  }
  std::string name(argv0);
  if (name.find('/') != std::string::npos) return absolute_path(name);
  const std::string search = environment_variable("PATH");
  std::string_view folders = search;
  while (!name.empty()) {
    std::size_t colon = folders.find(':');
    // An empty PATH entry, as in "/bin::/usr/bin", stands for the working folder.
    std::string folder(folders.substr(0, colon));
    std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
    if (is_executable_file(candidate)) return absolute_path(candidate);
    if (colon == std::string_view::npos) break;
    folders.remove_prefix(colon + 1);
  }
  return name;
}

std::string absolute_path(const std::string& path) {
  if (path.starts_with('/')) return path;
  std::string folder = working_folder();
  if (folder.empty()) return path;
  std::string_view rest = path;
  while (rest.starts_with("./")) {
    rest.remove_prefix(2);
    while (rest.starts_with('/')) rest.remove_prefix(1);
  }
  if (rest == ".") rest = {};
  if (!folder.ends_with('/')) folder += '/';
  std::string joined = folder + std::string(rest);
  // For "." in "/work" the joined text is "/work/", which becomes "/work"; the root "/" keeps its
  // slash.
  if (joined.size() > 1 && joined.ends_with('/')) joined.pop_back();
  return joined;
}

}  // namespace bfs
