// Shows how far the upload of an image has got while its request body goes out.
#pragma once

#include <cstdint>
#include <string_view>

namespace bfs {

// Called from inside the transfer (a libcurl callback): nothing here may throw.
class Progress {
 public:
  virtual ~Progress() = default;

  // The request body of the image, `total` bytes, is about to be sent.
  virtual void begin(std::string_view image_name, std::uint64_t total) noexcept = 0;

  // `sent` bytes of the body have gone out. Starts over from 0 when a redirect sends the
  // body again.
  virtual void update(std::uint64_t sent) noexcept = 0;

  // The send is over, however it ended: whatever was shown is gone before the caller writes
  // the image's line.
  virtual void end() noexcept = 0;
};

// Shows nothing: for a standard error that is not a terminal, and wherever no progress is shown.
Progress& no_progress();

}  // namespace bfs
