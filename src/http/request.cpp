#include "http/request.h"

#include "http/address.h"
#include "text/ascii.h"

namespace bfs {
namespace {

// "POST" -> "Post": how error texts name the method.
std::string method_word(std::string_view method) {
  if (method.empty()) return {};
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

std::string failure_text(const Request& last_request, std::string_view cause,
                         std::string_view exchange_method) {
  Expected<Address> address = Address::parse(last_request.address);
  std::string shown = address ? address->display_form() : std::string("(unreadable address)");
  return method_word(exchange_method) + " \"" + shown + "\": " + std::string(cause);
}

}  // namespace bfs
