/*
 * Turns a request into header lines for the transfer library, reckons their size as an HTTP/2
 * header block, and words its failures. The reckoning walks the same lines that are sent, so a
 * field added to the list is counted without another change.
 */
#include "http/request.h"

#include <algorithm>

#include "http/address.h"
#include "text/ascii.h"

namespace bfs {
namespace {

// "POST" -> "Post": how error texts name the method.
std::string method_word(std::string_view method) {
  if (method.empty()) return {};
  // Only the letters after the first are lowered; the first stays as given.
  return method.front() + lower_ascii(method.substr(1));
}

}  // namespace

std::vector<std::string> request_header_lines(const Request& request, std::size_t body_size) {
  std::vector<std::string> lines = {std::string("User-Agent: ") + kUserAgent};
  if (request.has_body) lines.push_back("Content-Length: " + std::to_string(body_size));
  for (const Header& header : request.headers) {
    std::string value = wire_header_value(header.value);
    lines.push_back(value.empty() ? header.name + ";" : header.name + ": " + value);
  }
  lines.push_back("Accept-Encoding: gzip");
  lines.push_back("Accept:");
  lines.push_back("Expect:");
  return lines;
}

std::size_t http2_header_block_bound(const Request& request, std::size_t body_size) {
  constexpr std::size_t kFixed = 12 + 5;  // table size changes, priority
  constexpr std::size_t kPerField = 12;   // two lengths of up to 6 bytes each
  std::size_t bound = kFixed;
  // A ":method" of "POST" adds 12 + 7 + 4 = 23 bytes.
  auto field = [&](std::size_t name, std::size_t value) { bound += kPerField + name + value; };
  // The path and query: what the address holds beyond "scheme://host" (a port or a user name
  // make it a little larger than it is).
  Expected<Address> address = Address::parse(request.address);
  std::size_t scheme = address ? address->scheme().size() : 0;
  std::size_t host = address ? address->host().size() : 0;
  std::size_t path = request.address.size() - std::min(request.address.size(), scheme + 3 + host);
  field(std::string_view(":method").size(), request.method.size());
  field(std::string_view(":path").size(), path);
  field(std::string_view(":scheme").size(), scheme);
  field(std::string_view(":authority").size(), host);
  for (const std::string& line : request_header_lines(request, body_size)) {
    // Whichever mark comes first ends the name. "Name;" is sent as an empty field and so is
    // counted, unlike "Name:".
    std::size_t colon = line.find_first_of(":;");
    if (colon == std::string::npos) continue;
    std::string_view value = std::string_view(line).substr(colon + 1);
    if (line[colon] == ':' && value.empty()) continue;  // "Name:" removes the field
    // The blank after the colon is a separator, not part of the value: "Accept-Encoding: gzip"
    // adds 12 + 15 + 4 = 31.
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    field(colon, value.size());
  }
  return bound;
}

std::string head_too_large_text(std::size_t header_block_bound) {
  // Whole KiB, rounded down: 70000 bytes are shown as 68 KiB.
  return "the request's header fields are too large to send over HTTP/2 (" +
         std::to_string(header_block_bound / 1024) + " KiB where " +
         std::to_string(kHttp2HeaderBlockLimit / 1024) + " KiB at most go)";
}

std::string failure_text(const Request& last_request, std::string_view cause,
                         std::string_view exchange_method) {
  Expected<Address> address = Address::parse(last_request.address);
  // An address that does not parse is not shown raw, since a password in it could not be hidden.
  std::string shown = address ? address->display_form() : std::string("(unreadable address)");
  return method_word(exchange_method) + " \"" + shown + "\": " + std::string(cause);
}

}  // namespace bfs
