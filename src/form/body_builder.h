// Building the upload body of one image from its file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "form/form_body.h"
#include "platform/file.h"

namespace bfs {

// The largest image taken: the whole body is held in memory.
inline constexpr std::uint64_t kImageLimit = std::uint64_t{1} << 30;  // 1 GiB

struct BodyResult {
  enum class Failure {
    kNone,
    kUnreadable,    // the image could not be opened, read or held; `message` is the line to show
    kNoRandomness,  // the random source failed; the process ends with no message of its own
  };

  std::optional<UploadBody> body;  // set when Failure::kNone
  Failure failure = Failure::kNone;
  std::string message;
};

// Which files are taken as images.
enum class ImageRule {
  kAnyFile,       // whatever opens and reads, as the command line takes its images
  kRegularImage,  // a regular file (InputFile::open_regular) whose first bytes are an image
                  // (form/image_format.h), as the server takes a path that a request names
};

// Reads the whole image into a new form with a fresh boundary, named by the path's base name.
// The file is closed before this returns, whatever happened. An image whose content passes
// `image_limit` bytes, a file that has no end (/dev/zero, a pipe) and a body that memory
// cannot hold are failures of the image, never of the process. `spare`, the buffer of an
// earlier body (see recycle()), is used again when the body fits in it.
BodyResult build_upload_body(const std::string& image_path, std::string_view csrf_token,
                             std::uint64_t image_limit = kImageLimit, PageBuffer spare = {},
                             ImageRule rule = ImageRule::kAnyFile) noexcept;

// The same from a file that is open already (or a part of one), read from where it stands and
// told to the service as `form_name`; messages name it by its path(). With kRegularImage only
// its first bytes are checked.
BodyResult build_upload_body(FileReader& file, std::string_view form_name,
                             std::string_view csrf_token, ImageRule rule,
                             std::uint64_t image_limit = kImageLimit,
                             PageBuffer spare = {}) noexcept;

// What of a body that has been sent is worth keeping for the next image: its buffer, when it
// is small (at most kSpareLimit), so that a run of small images faults in no new pages. A
// larger one is released here.
PageBuffer recycle(UploadBody body);
inline constexpr std::size_t kSpareLimit = std::size_t{4} << 20;

// The buffer size to try after `current` when a file turns out longer than it said: twice as
// large (at least 1 MiB more), never above `ceiling`.
std::size_t grown_capacity(std::size_t current, std::size_t ceiling);

// A size for messages: "1 GiB", "3 MiB", "5 KiB" when it is a whole number of those, else
// "1000 bytes".
std::string size_text(std::uint64_t bytes);

}  // namespace bfs
