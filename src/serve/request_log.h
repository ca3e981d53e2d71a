// The server's log: one line per request on standard error, which says when, what, how it
// ended and how long it took. It never holds a secret: the query (where ?key= goes) and the
// headers are left out.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace bfs {

struct RequestRecord {
  std::string_view method;
  std::string_view path;  // without the query
  int status = 0;
  std::string summary;  // upload_summary(), "alive", or why it was refused
  std::chrono::milliseconds took{0};
};

// "YYYY/MM/DD HH:MM:SS POST /upload 200: <summary> (12 ms)", ended by a line feed; the text
// from the request is printable (text/printable.h) and of bounded length.
std::string request_log_line(std::string_view timestamp, const RequestRecord& record);

// "2 of 2 images uploaded", "1 of 3 images uploaded; <failure>", "the clipboard's image
// uploaded", "nothing uploaded; <failure>" (when the images could not even be counted).
std::string upload_summary(std::optional<std::size_t> images, bool clipboard, std::size_t uploaded,
                           std::string_view failure);

}  // namespace bfs
