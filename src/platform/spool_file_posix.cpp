#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/spool_file.h"
#include "platform/system_error_text.h"

namespace bfs {
namespace {

std::string temporary_folder() {
  const char* tmpdir = std::getenv("TMPDIR");
  return tmpdir != nullptr && tmpdir[0] == '/' ? tmpdir : "/tmp";
}

// A file without a name in `folder`: O_TMPFILE where the system and file system have it, else
// a named one (mkstemp: mode 0600, a fresh name) removed at once.
int nameless_file(const std::string& folder) {
#ifdef O_TMPFILE
  int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
#endif
  std::string pattern = folder + "/bfs-upload-XXXXXX";
  fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return -1;
  if (::unlink(pattern.c_str()) != 0) {
    int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

}  // namespace

Expected<SpoolFile> SpoolFile::create(std::string name) {
  int fd = nameless_file(temporary_folder());
  if (fd < 0) return Error{"create a temporary file for " + name + ": " + errno_text(errno)};
  return SpoolFile(fd, std::move(name));
}

SpoolFile::SpoolFile(SpoolFile&& other) noexcept
    : handle_(other.handle_), name_(std::move(other.name_)), size_(other.size_) {
  other.handle_ = -1;
}

SpoolFile::~SpoolFile() { close(); }

void SpoolFile::close() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  handle_ = -1;
}

Status SpoolFile::append(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t wrote = ::write(static_cast<int>(handle_), bytes.data(), bytes.size());
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return Error{"write " + name_ + ": " + errno_text(errno)};
    }
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
    size_ += static_cast<std::uint64_t>(wrote);
  }
  return ok();
}

Expected<InputFile> SpoolFile::into_input() {
  if (::lseek(static_cast<int>(handle_), 0, SEEK_SET) != 0) {
    return Error{"read " + name_ + ": " + errno_text(errno)};
  }
  InputFile file(handle_, name_);
  handle_ = -1;
  return file;
}

}  // namespace bfs
