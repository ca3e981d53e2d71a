/*
 * Wraps a POSIX descriptor that one InputFile owns at a time: either open function makes it, a
 * move hands it on and leaves -1 behind, and the destructor closes it. Type, size and permission
 * checks ask the open descriptor, not the path, so they describe the very file that later reads
 * use, even if the path is replaced meanwhile.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/vfs.h>
#endif

#include <cerrno>

#include "platform/file.h"
#include "platform/system_error_text.h"

namespace bfs {

Expected<InputFile> InputFile::open(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Error{"open " + path + ": " + errno_text(errno)};
  return InputFile(fd, path);
}

namespace {

// Why a file that is not a regular one is refused.
const char* not_regular(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory, not a regular file";
  if (S_ISFIFO(mode)) return "a FIFO, not a regular file";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device, not a regular file";
  if (S_ISSOCK(mode)) return "a socket, not a regular file";
  return "not a regular file";
}

// The files of /proc and /sys are the kernel's views, not stored data: no image lives there.
bool on_kernel_file_system([[maybe_unused]] int fd) {
#ifdef __linux__
  constexpr long kProcMagic = 0x9fa0, kSysfsMagic = 0x62656572;
  struct statfs info;
  if (::fstatfs(fd, &info) != 0) return false;
  return static_cast<long>(info.f_type) == kProcMagic ||
         static_cast<long>(info.f_type) == kSysfsMagic;
#else
  return false;
#endif
}

}  // namespace

Expected<InputFile> InputFile::open_regular(const std::string& path) {
  int fd;
  do {
    // O_NONBLOCK lets a FIFO without a writer open at once, to be refused below; O_NOCTTY keeps a
    // terminal from becoming the controlling one.
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Error{"open " + path + ": " + errno_text(errno)};
  // From here the object owns fd, so every early return below closes it.
  InputFile file(fd, path);
  struct stat info;
  if (::fstat(fd, &info) != 0) return Error{"open " + path + ": " + errno_text(errno)};
  if (!S_ISREG(info.st_mode)) return Error{"open " + path + ": " + not_regular(info.st_mode)};
  // S_ISREG also accepts files of /proc and /sys, so the file system type has to tell them apart.
  if (on_kernel_file_system(fd)) {
    return Error{"open " + path + ": a file of the kernel's (/proc, /sys), not a stored one"};
  }
  // Reads of a regular file never wait; the flag goes all the same, as reads expect.
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return file;
}

InputFile::InputFile(InputFile&& other) noexcept
    : handle_(other.handle_), path_(std::move(other.path_)) {
  other.handle_ = -1;
}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
  if (this != &other) {
    // The old descriptor would leak if it were overwritten while still open.
    close();
    handle_ = other.handle_;
    path_ = std::move(other.path_);
    other.handle_ = -1;
  }
  return *this;
}

InputFile::~InputFile() { close(); }

void InputFile::close() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));  // nothing to do if closing fails
  handle_ = -1;
}

std::uint64_t InputFile::size_hint() const {
  struct stat info;
  if (::fstat(static_cast<int>(handle_), &info) != 0 || !S_ISREG(info.st_mode)) return 0;
  return static_cast<std::uint64_t>(info.st_size);
}

std::optional<unsigned> InputFile::readable_by_others() const {
  struct stat info;
  if (::fstat(static_cast<int>(handle_), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  // Either read bit is enough: mode 0640 is returned, mode 0600 gives nullopt.
  if ((info.st_mode & (S_IRGRP | S_IROTH)) == 0) return std::nullopt;
  return static_cast<unsigned>(info.st_mode & 07777);
}

Expected<std::size_t> InputFile::read(char* buffer, std::size_t capacity) {
  for (;;) {
    ssize_t got = ::read(static_cast<int>(handle_), buffer, capacity);
    // A short count is passed on as it is, so a caller reads on until it gets 0.
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return Error{"read " + path_ + ": " + errno_text(errno)};
  }
}

}  // namespace bfs
