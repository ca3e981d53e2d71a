// Sends upload bodies to the service.
#pragma once

#include <string>

#include "expected.h"
#include "upload/form_body.h"

namespace bfs {

// All uploads of one run go through one transport, so they share its connections.
class Transport {
 public:
  virtual ~Transport() = default;

  // Sends one upload and returns the whole reply body (already gzip-decoded), or the text to
  // show for the failure, such as `Post "https://host/path": <cause>`.
  virtual Expected<std::string> send(const UploadBody& body, const std::string& session_token) = 0;
};

}  // namespace bfs
