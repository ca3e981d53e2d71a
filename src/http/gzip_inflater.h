// Inflates a gzip-encoded reply body piece by piece as it arrives, never holding more than a
// set number of decoded bytes: a small gzip bomb cannot exhaust memory. No I/O.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "expected.h"

namespace bfs {

class GzipInflater {
 public:
  // `max_output`: the most decoded bytes the whole body may give.
  explicit GzipInflater(std::size_t max_output);
  ~GzipInflater();
  GzipInflater(GzipInflater&&) noexcept;
  GzipInflater& operator=(GzipInflater&&) noexcept;

  // Decodes the next piece of the body, appending to `output`. Fails on data that is not
  // gzip, and when the decoded body would pass the limit. Several gzip members one after
  // another decode as one body.
  Status feed(std::string_view input, std::string& output);

  // After the last piece: fails when the body stopped inside a gzip member. An empty body is
  // an empty reply.
  Status finish() const;

 private:
  struct Stream;
  std::unique_ptr<Stream> stream_;
  std::size_t max_output_;
  std::size_t produced_ = 0;
  bool started_ = false;      // some input has arrived
  bool member_open_ = false;  // inside a gzip member: its end has not been seen yet
  bool failed_ = false;
};

// The failure text of a body above the limit, such as "reply body larger than 64 MiB".
std::string too_large_text(std::size_t max_output);

}  // namespace bfs
