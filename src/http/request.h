// One request as the program makes it: what it carries, the header fields it is sent with,
// and how a failure of it is named. No I/O.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "http/headers.h"

namespace bfs {

// What the program calls itself on the wire: in the request head, and to a proxy.
inline constexpr char kUserAgent[] = "bfs-upload/" BFS_VERSION;

// One request, as far as the transport and the redirect rules need it.
struct Request {
  std::string method;     // "POST", "GET"
  std::string address;    // absolute
  Headers headers;        // the program's own fields, in the order they are written
  bool has_body = false;  // the upload body goes along, its length announced in advance
};

// The header lines for the transfer library, in the order an HTTP/1.1 head shows them after
// "Host" (the library writes these in list order and leaves out its own field of each name the
// list has): User-Agent, Content-Length (a request with body), the request's own fields with
// their values as written on the wire ("Name;" for an empty one: "Name:" alone would remove
// the field), then "Accept-Encoding: gzip", and "Accept:" and "Expect:", which remove the
// library's "Accept: */*" and its wait for "100-continue" before the body.
std::vector<std::string> request_header_lines(const Request& request, std::size_t body_size);

// The most an HTTP/2 library (nghttp2) sends as one request's header block: it refuses the
// stream itself, on the client's side, when its reckoning of the block is larger.
inline constexpr std::size_t kHttp2HeaderBlockLimit = 65536;

// nghttp2's reckoning of the request's header block before it sends it (an upper bound of the
// encoded size): 12 bytes, 12 for each field, the names and values, and 5 of priority. The
// fields are the pseudo-header fields of the address and those of `request_header_lines` but
// the ones that remove a field.
std::size_t http2_header_block_bound(const Request& request, std::size_t body_size);

// The failure cause of a request whose header block is over the limit.
std::string head_too_large_text(std::size_t header_block_bound);

// `Post "<address of the last request>": <cause>` (the method word after `exchange_method`,
// the method of the exchange's first request), with any password in the address hidden.
std::string failure_text(const Request& last_request, std::string_view cause,
                         std::string_view exchange_method = "POST");

}  // namespace bfs
