// Sends upload bodies to the service.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "expected.h"

namespace bfs {

// What a request carries: the bytes, sent as they are, and their media type.
struct RequestBody {
  std::string_view content;
  std::string_view content_type;
};

// All uploads of one run go through one transport, so they share its connections.
class Transport {
 public:
  virtual ~Transport() = default;

  // Sends one upload and returns the whole reply body (already gzip-decoded), or the text to
  // show for the failure, such as `Post "https://host/path": <cause>`. `body` must stay valid
  // until the call returns.
  virtual Expected<std::string> send(RequestBody body, const std::string& session_token) = 0;
};

// Makes the transport that carries the uploads of a run (or of a server's whole life).
using TransportFactory = std::function<Expected<std::unique_ptr<Transport>>()>;

}  // namespace bfs
