/*
 * Keeps spooled bytes in a file without a name, which the kernel frees once its descriptor is
 * closed, even after a crash. Appends move the descriptor's own offset, while reads use pread,
 * which leaves it alone, so the two can alternate freely.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/environment.h"
#include "platform/spool_file.h"
#include "platform/system_error_text.h"

namespace bfs {
namespace {

std::string temporary_folder() {
  std::string tmpdir = environment_variable("TMPDIR");
  // A relative TMPDIR would depend on the current directory, so it is passed over like an unset
  // one.
  return tmpdir.starts_with('/') ? tmpdir : "/tmp";
}

// A file without a name in `folder`: O_TMPFILE where the system and file system have it, else
// a named one (mkostemp: mode 0600, a fresh name) removed at once.
int nameless_file(const std::string& folder) {
  int fd = -1;
#ifdef O_TMPFILE
  // With O_TMPFILE, O_EXCL means that the file can never be given a name later. Any failure falls
  // through to the named file.
  fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
#endif
  std::string pattern = folder + "/bfs-upload-XXXXXX";
  fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return -1;
  if (::unlink(pattern.c_str()) != 0) {
    // close() may overwrite errno, which create() reports.
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

}  // namespace

Expected<std::shared_ptr<SpoolFile>> SpoolFile::create() {
  const int fd = nameless_file(temporary_folder());
  if (fd < 0) return Error{"create a temporary file: " + errno_text(errno)};
  return std::shared_ptr<SpoolFile>(new SpoolFile(fd));
}

SpoolFile::~SpoolFile() { ::close(static_cast<int>(handle_)); }

Status SpoolFile::append(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t wrote = ::write(static_cast<int>(handle_), bytes.data(), bytes.size());
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return Error{"write a temporary file: " + errno_text(errno)};
    }
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
    // Counted write by write, so size_ matches the file's end even when a later write fails.
    size_ += static_cast<std::uint64_t>(wrote);
  }
  return ok();
}

Expected<std::size_t> SpoolFile::read_at(std::uint64_t offset, char* buffer,
                                         std::size_t capacity) const {
  for (;;) {
    const ssize_t got =
        ::pread(static_cast<int>(handle_), buffer, capacity, static_cast<off_t>(offset));
    // 0 means that the offset is at or past the end; fewer bytes than asked is no error.
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return Error{errno_text(errno)};
  }
}

}  // namespace bfs
