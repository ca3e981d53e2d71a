// A private temporary file for bytes that arrive in pieces, such as the file parts of a form
// that a request streams in: appended to once, then read back by parts. One file holds every
// part of a request, so a request with many parts holds one file open, not one per part.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "expected.h"
#include "platform/file.h"

namespace bfs {

// No other process can open it: on POSIX systems it has no name (Linux's O_TMPFILE, else it is
// removed right after it is made, mode 0600), on Windows it is opened unshared and deleted on
// close. It is gone, with its bytes, when it closes, however the process ends.
class SpoolFile {
 public:
  // In the system's folder for temporary files (TMPDIR, else /tmp; on Windows the user's
  // temporary folder). On failure: "create a temporary file: <reason>".
  static Expected<std::shared_ptr<SpoolFile>> create();

  SpoolFile(const SpoolFile&) = delete;
  SpoolFile& operator=(const SpoolFile&) = delete;
  ~SpoolFile();

  // Appends the bytes at the end. On failure: "write a temporary file: <reason>" (a full
  // disk, say).
  Status append(std::string_view bytes);

  // The bytes appended so far.
  std::uint64_t size() const { return size_; }

  // Reads up to `capacity` bytes from `offset` on, without moving anything that append() uses.
  // On failure: the reason.
  Expected<std::size_t> read_at(std::uint64_t offset, char* buffer, std::size_t capacity) const;

 private:
  explicit SpoolFile(std::intptr_t handle) : handle_(handle) {}

  std::intptr_t handle_;  // a file descriptor, or a Windows HANDLE
  std::uint64_t size_ = 0;
};

// `length` bytes of a spool file from `offset` on, read in order, named `name` in messages.
class SpooledPart final : public FileReader {
 public:
  SpooledPart(std::shared_ptr<const SpoolFile> spool, std::uint64_t offset, std::uint64_t length,
              std::string name)
      : spool_(std::move(spool)), offset_(offset), length_(length), name_(std::move(name)) {}

  std::uint64_t size_hint() const override { return length_; }
  Expected<std::size_t> read(char* buffer, std::size_t capacity) override;
  const std::string& path() const override { return name_; }

 private:
  std::shared_ptr<const SpoolFile> spool_;
  std::uint64_t offset_;
  std::uint64_t length_;
  std::uint64_t position_ = 0;
  std::string name_;
};

}  // namespace bfs
