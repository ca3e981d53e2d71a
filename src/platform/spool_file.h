// A private temporary file for bytes that arrive in pieces, such as a file part of a form that
// a request streams in: written once, then read back from its start.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "expected.h"
#include "platform/file.h"

namespace bfs {

// No other process can open it: on POSIX systems it has no name (Linux's O_TMPFILE, else it is
// removed right after it is made, mode 0600), on Windows it is opened unshared and deleted on
// close. It is gone, with its bytes, when its last handle closes, however the process ends.
class SpoolFile {
 public:
  // In the system's folder for temporary files (TMPDIR, else /tmp; on Windows the user's
  // temporary folder). `name` names it in messages. On failure: "create a temporary file for
  // <name>: <reason>".
  static Expected<SpoolFile> create(std::string name);

  SpoolFile(SpoolFile&& other) noexcept;
  SpoolFile& operator=(SpoolFile&&) = delete;
  SpoolFile(const SpoolFile&) = delete;
  SpoolFile& operator=(const SpoolFile&) = delete;
  ~SpoolFile();

  // Appends the bytes. On failure: "write <name>: <reason>" (a full disk, say).
  Status append(std::string_view bytes);

  // The bytes appended so far.
  std::uint64_t size() const { return size_; }

  // The file for reading, from its first byte, named `name` in its messages; this SpoolFile is
  // empty afterwards. On failure: "read <name>: <reason>".
  Expected<InputFile> into_input();

 private:
  SpoolFile(std::intptr_t handle, std::string name) : handle_(handle), name_(std::move(name)) {}
  void close();

  std::intptr_t handle_;  // a file descriptor, or a Windows HANDLE
  std::string name_;
  std::uint64_t size_ = 0;
};

}  // namespace bfs
