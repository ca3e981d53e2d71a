// What the program reads from a reply head, taken line by line as libcurl hands it over:
// the status, the Location, the cookies it sets, whether the body is gzip-encoded, and whether
// the head frames its body in a way that can be trusted. No I/O.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bfs {

class ReplyHead {
 public:
  // One header line as received, line end included. A status line ("HTTP/...") starts a new
  // head, so the interim 1xx heads before the final one leave nothing behind.
  void add_line(std::string_view line);

  int status() const { return status_; }  // 0 before a status line
  // The first Location value, trimmed of white space; "" when it is missing or empty.
  const std::string& location() const { return location_; }
  // Every Set-Cookie value, in order, trimmed of white space (a sign-in reply carries the
  // session in them; an upload never looks at them).
  const std::vector<std::string>& set_cookies() const { return set_cookies_; }
  // The body arrives gzip-encoded: the first Content-Encoding is "gzip" (any case). Every
  // other encoding is taken as it stands: only gzip was asked for.
  bool gzip() const;
  // Transfer-Encoding names "chunked" (any case) among its comma-separated codings.
  bool chunked() const { return chunked_; }
  // The body length the first Content-Length announces, when it is a valid one.
  std::optional<long long> content_length() const;
  // A Content-Length that cannot frame the body: not a decimal number below 2^63, or several
  // values that differ. Ignored where no body length applies (1xx, 204, 304, chunked). The
  // cause to report, or nothing.
  std::optional<std::string> framing_error() const;

 private:
  int status_ = 0;
  std::string location_;
  bool has_location_ = false;
  std::optional<std::string> content_encoding_;
  bool chunked_ = false;
  std::vector<std::string> content_lengths_;  // trimmed, as received
  std::vector<std::string> set_cookies_;
};

// The body length that a Content-Length value (already trimmed) announces: one or more ASCII
// digits and below 2^63; nothing for anything else.
std::optional<long long> parse_content_length(std::string_view value);

}  // namespace bfs
