#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/private_files.h"
#include "platform/system_error_text.h"

namespace bfs {
namespace {

std::string parent_of(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

std::string base_of(std::string_view path) {
  std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The parents first, when the folder cannot be made for want of one. Each step shortens the
// path, so this ends.
Status make_folder(const std::string& folder, int depth) {
  if (::mkdir(folder.c_str(), 0700) == 0) {
    // Exactly 0700, whatever the umask took away.
    if (::chmod(folder.c_str(), 0700) != 0) {
      return Error{"mkdir " + folder + ": " + errno_text(errno)};
    }
    return ok();
  }
  int error = errno;
  if (error == EEXIST) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return ok();
    return Error{"mkdir " + folder + ": " + errno_text(ENOTDIR)};
  }
  std::string parent = parent_of(folder);
  if (error != ENOENT || parent == folder || depth > 4096) {
    return Error{"mkdir " + folder + ": " + errno_text(error)};
  }
  if (Status made = make_folder(parent, depth + 1); !made) return made;
  return make_folder(folder, depth + 1);
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace

Status make_private_folder(const std::string& folder) { return make_folder(folder, 0); }

Expected<StagedFile> StagedFile::write(const std::string& target, std::string_view content) {
  const std::string folder = parent_of(target);
  std::string name = (folder == "/" ? "" : folder) + "/." + base_of(target) + ".new-XXXXXX";
  std::vector<char> pattern(name.begin(), name.end());
  pattern.push_back('\0');
  // mkostemp makes the file with mode 0600 and fails rather than open one that exists.
  int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return Error{"write " + target + ": " + errno_text(errno)};
  StagedFile staged(target, std::string(pattern.data()));
  bool written = ::fchmod(fd, 0600) == 0 && write_all(fd, content) && ::fsync(fd) == 0;
  int error = errno;
  if (::close(fd) != 0 && written) {
    written = false;
    error = errno;
  }
  if (!written) return Error{"write " + target + ": " + errno_text(error)};
  return staged;
}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : target_(std::move(other.target_)), temporary_(std::move(other.temporary_)) {
  other.temporary_.clear();
}

StagedFile::~StagedFile() {
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

Status StagedFile::replace_target() {
  if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
    return Error{"rename " + target_ + ": " + errno_text(errno)};
  }
  temporary_.clear();
  // The rename itself reaches the disk with the folder.
  int folder = ::open(parent_of(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    ::fsync(folder);  // the file is in place either way
    ::close(folder);
  }
  return ok();
}

}  // namespace bfs
