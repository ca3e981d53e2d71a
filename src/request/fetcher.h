// Fetches small documents from the service with GET: the sign-in calls, which are no upload.
#pragma once

#include <string>
#include <vector>

#include "expected.h"

namespace bfs {

// The last reply of one GET (after any redirects), whatever its status.
struct FetchedReply {
  int status = 0;
  std::vector<std::string> set_cookies;  // its Set-Cookie values, in order
  std::string body;                      // already gzip-decoded
  std::string address;                   // the address that gave it
};

class Fetcher {
 public:
  virtual ~Fetcher() = default;

  // GETs the absolute https address, with "Cookie: <cookie>" unless `cookie` is empty. The
  // text of a failure begins `Get "<address>": ` when no reply came.
  virtual Expected<FetchedReply> get(const std::string& address, const std::string& cookie) = 0;
};

}  // namespace bfs
