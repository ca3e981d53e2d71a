/*
 * Makes private folders, locks them, and replaces files in them by rename. New content and kept
 * old files get hidden names in the target's own folder, because a rename works only within one
 * file system. `StagedFile` and `KeptFile` own those names: an empty name means that there is
 * nothing to remove, and their destructors unlink what was not renamed. `KeptFile` prefers a hard
 * link and falls back to a `StagedFile` copy. After a rename or a removal the folder is flushed as
 * well, since syncing a file does not cover its directory entry.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/private_files.h"
#include "platform/random.h"
#include "platform/system_error_text.h"

namespace bfs {
namespace {

constexpr unsigned kGroupOrOther = 077;

// "/a/b/" gives "/a", "/b" gives "/", and a bare "b" gives "."; "/" and "." are their own parents,
// which is where `make_folder` stops climbing.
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

// "<folder>/.<name><tag>": a name beside the target, hidden as editors hide theirs.
std::string beside(const std::string& target, std::string_view tag) {
  // "/home/u/key" with the tag ".new-1" becomes "/home/u/.key.new-1". For a target in the root the
  // folder is dropped, so that the name does not begin with two slashes.
  const std::string folder = parent_of(target);
  return (folder == "/" ? "" : folder) + "/." + base_of(target) + std::string(tag);
}

// A folder that exists: it must be one, and the user's alone, or made so.
Expected<PrivateFolder> check_folder(const std::string& folder) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0)
    return Error{"mkdir " + folder + ": " + errno_text(errno)};
  if (!S_ISDIR(info.st_mode)) return Error{"mkdir " + folder + ": " + errno_text(ENOTDIR)};
  const unsigned mode = info.st_mode & 07777;
  // Mode 0750 leaves 050 under the mask and goes on to the owner check; 0700 leaves 0 and is
  // accepted as it is.
  if ((mode & kGroupOrOther) == 0) return PrivateFolder{};
  if (info.st_uid != ::geteuid()) {
    // The mask 07777 allows at most four octal digits, so the text and its terminator fit.
    char octal[8];
    std::snprintf(octal, sizeof octal, "%04o", mode);
    return Error{"mkdir " + folder + ": it belongs to another user, and others may use it (mode " +
                 octal + ")"};
  }
  if (::chmod(folder.c_str(), 0700) != 0) {
    return Error{"mkdir " + folder + ": " + errno_text(errno)};
  }
  // `mode` was read before the chmod, so the caller learns what the folder allowed until now.
  return PrivateFolder{mode};
}

// The parents first, when the folder cannot be made for want of one. Each step shortens the
// path, so this ends. Only the folder itself (depth 0) is checked when it exists.
Expected<PrivateFolder> make_folder(const std::string& folder, int depth) {
  // Trying first and climbing only on ENOENT leaves existing parents alone. With only "/a" there,
  // "/a/b/c" fails, "/a/b" is made, and "/a/b/c" is tried again.
  if (::mkdir(folder.c_str(), 0700) == 0) {
    // Exactly 0700, whatever the umask took away.
    if (::chmod(folder.c_str(), 0700) != 0) {
      return Error{"mkdir " + folder + ": " + errno_text(errno)};
    }
    return PrivateFolder{};
  }
  // Saved at once, because the later calls may overwrite errno before the message is built.
  int error = errno;
  if (error == EEXIST) {
    if (depth == 0) return check_folder(folder);
    struct stat info {};
    if (::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return PrivateFolder{};
    return Error{"mkdir " + folder + ": " + errno_text(ENOTDIR)};
  }
  std::string parent = parent_of(folder);
  if (error != ENOENT || parent == folder || depth > 4096) {
    return Error{"mkdir " + folder + ": " + errno_text(error)};
  }
  if (Expected<PrivateFolder> made = make_folder(parent, depth + 1); !made) return made;
  return make_folder(folder, depth + 1);
}

// A write may take only part of the bytes, so the loop goes on with the rest. A signal just
// repeats the call; a result of 0 counts as failure, which keeps the loop from spinning.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// The renames in the folder reach the disk with it.
void sync_folder_of(const std::string& path) {
  int folder = ::open(parent_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    ::fsync(folder);  // the file is in place either way
    ::close(folder);
  }
}

// Six bytes become twelve digits, the high half of each byte first: 0xA7 gives "a7".
std::string random_hex() {
  unsigned char bytes[6] = {};
  if (!fill_random(bytes, sizeof bytes)) bytes[0] = static_cast<unsigned char>(::getpid());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char byte : bytes) {
    hex += kHex[byte >> 4];
    hex += kHex[byte & 15];
  }
  return hex;
}

}  // namespace

Expected<PrivateFolder> make_private_folder(const std::string& folder) {
  return make_folder(folder, 0);
}

Expected<FolderLock> FolderLock::take(const std::string& folder,
                                      std::chrono::milliseconds patience) {
  constexpr auto kRetry = std::chrono::milliseconds(20);
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Error{"lock " + folder + ": " + errno_text(errno)};
  // Owns the descriptor before the wait begins, so giving up or failing closes it.
  FolderLock lock(fd);
  const auto deadline = std::chrono::steady_clock::now() + patience;
  // flock has no time limit of its own, so it is polled without blocking. The deadline is checked
  // after a failed try, so even a patience of zero gets one attempt.
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    if (error == EINTR) continue;
    if (error != EWOULDBLOCK) return Error{"lock " + folder + ": " + errno_text(error)};
    if (std::chrono::steady_clock::now() >= deadline) {
      return Error{"lock " + folder + ": another login is writing its files there"};
    }
    std::this_thread::sleep_for(kRetry);
  }
  return lock;
}

FolderLock::FolderLock(FolderLock&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }

// Closing the last descriptor of the folder lets the lock go.
FolderLock::~FolderLock() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

Status check_replaceable(const std::string& target) {
  struct stat info {};
  // lstat looks at a symbolic link itself, as rename does, so a link to a folder is still
  // replaceable.
  if (::lstat(target.c_str(), &info) != 0) {
    if (errno == ENOENT) return ok();
    return Error{"replace " + target + ": " + errno_text(errno)};
  }
  if (S_ISDIR(info.st_mode)) return Error{"replace " + target + ": it is a folder, not a file"};
  if (!S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode)) {
    return Error{"replace " + target + ": it is not a regular file"};
  }
  return ok();
}

Expected<StagedFile> StagedFile::write(const std::string& target, std::string_view content) {
  std::string name = beside(target, ".new-XXXXXX");
  // mkostemp writes the chosen name over the X's, so it needs a writable, terminated copy.
  std::vector<char> pattern(name.begin(), name.end());
  pattern.push_back('\0');
  // mkostemp makes the file with mode 0600 and fails rather than open one that exists.
  int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return Error{"write " + target + ": " + errno_text(errno)};
  // From here the temporary file has an owner, and the error return below removes it.
  StagedFile staged(target, std::string(pattern.data()));
  // On disk before the rename can make it the file: a crash then leaves the old file or the
  // whole new one, never an empty one.
  bool written = ::fchmod(fd, 0600) == 0 && write_all(fd, content) && ::fsync(fd) == 0;
  // close may change errno, so the reason for a failed write is kept first.
  int error = errno;
  // The descriptor is closed in either case, but an error from close is reported only when nothing
  // failed before it.
  if (::close(fd) != 0 && written) {
    written = false;
    error = errno;
  }
  if (!written) return Error{"write " + target + ": " + errno_text(error)};
  return staged;
}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : target_(std::move(other.target_)), temporary_(std::move(other.temporary_)) {
  // A moved-from string may still hold its text; left there, this destructor would unlink the file
  // that the new owner relies on.
  other.temporary_.clear();
}

StagedFile::~StagedFile() {
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

Status StagedFile::replace_target() {
  if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
    return Error{"rename " + target_ + ": " + errno_text(errno)};
  }
  // Cleared only after the rename succeeded; after a failure the name stays, and the destructor
  // removes the file.
  temporary_.clear();
  sync_folder_of(target_);
  return ok();
}

Expected<KeptFile> KeptFile::keep(const std::string& target) {
  struct stat info {};
  if (::lstat(target.c_str(), &info) != 0) {
    // Neither link nor copy: `put_back` reads this state as "there was no file" and removes the
    // target.
    if (errno == ENOENT) return KeptFile(target, "", std::nullopt);
    return Error{"keep " + target + ": " + errno_text(errno)};
  }
  // A name already in use leads to another random one; after eight such clashes the copy below is
  // used, as on a file system without hard links.
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::string link = beside(target, ".old-" + random_hex());
    // A second name of the very file (a symbolic link itself, not what it names).
    if (::linkat(AT_FDCWD, target.c_str(), AT_FDCWD, link.c_str(), 0) == 0) {
      return KeptFile(target, std::move(link), std::nullopt);
    }
    const int error = errno;
    if (error == EEXIST) continue;
    if (error == EPERM || error == EOPNOTSUPP || error == ENOSYS || error == EMLINK ||
        error == EXDEV) {
      break;  // no second names here: a copy
    }
    return Error{"keep " + target + ": " + errno_text(error)};
  }
  Expected<StagedFile> copy = copy_beside(target);
  if (!copy) return Error{copy.error()};
  return KeptFile(target, "", std::move(*copy));
}

KeptFile::KeptFile(KeptFile&& other) noexcept
    : target_(std::move(other.target_)),
      link_(std::move(other.link_)),
      copy_(std::move(other.copy_)) {
  other.link_.clear();
  // A moved-from optional still counts as holding a value, which would send `put_back` down the
  // copy branch.
  other.copy_.reset();
}

// Only the link needs removing here; a copy deletes its own temporary file.
KeptFile::~KeptFile() {
  if (!link_.empty()) ::unlink(link_.c_str());
}

// The copy is tested first, because `link_` is empty then too and the next branch would delete the
// target. A successful call leaves both empty, the same state as "there was no file", so it must
// not be called again after that.
Status KeptFile::put_back() {
  if (copy_) {
    Status back = copy_->replace_target();
    if (back) copy_.reset();
    return back;
  }
  if (link_.empty()) {
    // A target that is already gone is the wanted result, so ENOENT is no error.
    if (::unlink(target_.c_str()) != 0 && errno != ENOENT) {
      return Error{"remove " + target_ + ": " + errno_text(errno)};
    }
    sync_folder_of(target_);
    return ok();
  }
  if (::rename(link_.c_str(), target_.c_str()) != 0) {
    return Error{"rename " + target_ + ": " + errno_text(errno)};
  }
  link_.clear();
  sync_folder_of(target_);
  return ok();
}

}  // namespace bfs
