// The body of a JSON upload request, read whatever its Content-Type says: which local files to
// upload, or the clipboard's image. No I/O.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "expected.h"

namespace bfs {

// The most images one request may name (or carry, in a form).
inline constexpr std::size_t kImagesPerRequest = 1000;

struct UploadRequest {
  bool clipboard = false;          // no body, "{}" or {"list":[]}: the clipboard's image
  std::vector<std::string> paths;  // {"list":[...]}, in order
};

// Members other than "list" are ignored. On failure, the message for the reply: a body that is
// not a JSON object, a "list" that is not an array of strings, more than kImagesPerRequest
// items, an item that is a web address (http:// or https://, which the server never fetches
// for a request), or one that is not an absolute path (login/login_paths.h; `windows` says
// whose rules).
Expected<UploadRequest> read_upload_request(std::string_view body, bool windows);

}  // namespace bfs
