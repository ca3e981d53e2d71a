/*
 * Gathers fields of a reply head into a small state, one line per call, and answers queries from
 * it. Values are kept trimmed but unjudged; lengths, for instance, are parsed only when a query
 * asks. The answers hold once the final head is in, since a new status line wipes what was
 * gathered before it.
 */
#include "http/reply_head.h"

#include <charconv>

#include "http/headers.h"
#include "text/ascii.h"

namespace bfs {
namespace {

// "HTTP/1.1 200 OK", "HTTP/2 200": the status code, or 0.
int status_of(std::string_view line) {
  std::size_t blank = line.find(' ');
  if (blank == std::string_view::npos) return 0;
  // Takes at most three characters. "HTTP/1.1 20" with its line end gives "20\r", where from_chars
  // stops before the end, so the result is 0.
  std::string_view code = line.substr(blank + 1, 3);
  int status = 0;
  auto [end, error] = std::from_chars(code.data(), code.data() + code.size(), status);
  if (error != std::errc() || end != code.data() + code.size()) return 0;
  return status;
}

// "chunked" as one of the comma-separated codings (as libcurl reads the field).
bool names_chunked(std::string_view codings) {
  while (!codings.empty()) {
    std::size_t comma = codings.find(',');
    if (equal_ignoring_ascii_case(trim_white_space(codings.substr(0, comma)), "chunked")) {
      return true;
    }
    if (comma == std::string_view::npos) break;
    codings.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace

std::optional<long long> parse_content_length(std::string_view value) {
  // The largest long long, 9223372036854775807, has 19 digits. A 19-digit value above it passes
  // here and fails in from_chars as out of range.
  if (value.empty() || value.size() > 19) return std::nullopt;
  long long length = 0;
  for (char c : value) {
    // Needed because from_chars would accept a leading minus sign.
    if (c < '0' || c > '9') return std::nullopt;
  }
  auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), length);
  if (error != std::errc() || end != value.data() + value.size()) return std::nullopt;
  return length;
}

void ReplyHead::add_line(std::string_view line) {
  if (line.starts_with("HTTP/")) {
    *this = ReplyHead();
    status_ = status_of(line);
    return;
  }
  std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return;  // the empty line, or a folded continuation
  std::string_view name = line.substr(0, colon);
  std::string value(trim_white_space(line.substr(colon + 1)));
  if (same_header_name(name, "Location")) {
    // The flag, not an empty string, marks the field as seen: an empty first Location still wins
    // over a later one.
    if (!has_location_) location_ = std::move(value);
    has_location_ = true;
  } else if (same_header_name(name, "Content-Encoding")) {
    if (!content_encoding_) content_encoding_ = std::move(value);
  } else if (same_header_name(name, "Transfer-Encoding")) {
    // Only ever switched on, so one "chunked" among several Transfer-Encoding fields is enough.
    if (names_chunked(value)) chunked_ = true;
  } else if (same_header_name(name, "Content-Length")) {
    content_lengths_.push_back(std::move(value));
  } else if (same_header_name(name, "Set-Cookie")) {
    set_cookies_.push_back(std::move(value));
  }
}

bool ReplyHead::gzip() const {
  return content_encoding_ && equal_ignoring_ascii_case(*content_encoding_, "gzip");
}

std::optional<long long> ReplyHead::content_length() const {
  if (content_lengths_.empty()) return std::nullopt;
  return parse_content_length(content_lengths_.front());
}

std::optional<std::string> ReplyHead::framing_error() const {
  for (const std::string& length : content_lengths_) {
    // Compared as text, so "5" and "05" count as different.
    if (length != content_lengths_.front()) {
      return std::string("reply has several Content-Length values that differ");
    }
  }
  bool no_body_length = status_ / 100 == 1 || status_ == 204 || status_ == 304 || chunked_;
  // An empty first value is treated like a missing field and gives no error.
  if (no_body_length || content_lengths_.empty() || content_lengths_.front().empty()) {
    return std::nullopt;
  }
  if (!parse_content_length(content_lengths_.front())) {
    return std::string("reply has an invalid Content-Length");
  }
  return std::nullopt;
}

}  // namespace bfs
