// Reading a local file, with error texts that name the operation, the path and the reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "expected.h"

namespace bfs {

// Bytes read in order from their start: a whole file, or a part of one.
class FileReader {
 public:
  virtual ~FileReader() = default;

  // The size known now, or 0 when it is not known. Only a hint for sizing buffers: a file may
  // change while it is read.
  virtual std::uint64_t size_hint() const = 0;

  // Reads up to `capacity` bytes; 0 means the end. On failure: "read <path>: <reason>".
  virtual Expected<std::size_t> read(char* buffer, std::size_t capacity) = 0;

  // What messages name it by: its path as given.
  virtual const std::string& path() const = 0;
};

// A file opened for reading only; other programs may read and write it meanwhile.
// Closed when the object goes.
class InputFile final : public FileReader {
 public:
  // `path` is UTF-8 and used as given. On failure: "open <path>: <reason>".
  static Expected<InputFile> open(const std::string& path);

  // The same for a file that a request names, which must be a regular file: a directory, a
  // FIFO, a device, a socket, or a file of /proc or /sys is refused (opened without waiting,
  // so a FIFO that no one writes cannot hold the call). On failure: "open <path>: <reason>",
  // such as "open /dev/zero: not a regular file".
  static Expected<InputFile> open_regular(const std::string& path);

  InputFile(InputFile&& other) noexcept;
  InputFile& operator=(InputFile&& other) noexcept;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile() override;

  // The size the file system reports now, or 0 when it cannot tell.
  std::uint64_t size_hint() const override;

  // The permission bits (such as 0644) of a regular file that its group or other users may
  // read, as ssh checks a key; nullopt otherwise, and always on Windows, where access control
  // lists decide and a user's profile is private by default.
  std::optional<unsigned> readable_by_others() const;

  Expected<std::size_t> read(char* buffer, std::size_t capacity) override;

  const std::string& path() const override { return path_; }

 private:
  InputFile(std::intptr_t handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  void close();

  std::intptr_t handle_;  // a file descriptor, or a Windows HANDLE
  std::string path_;
};

}  // namespace bfs
