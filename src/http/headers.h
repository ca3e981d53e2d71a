// The header fields that the program itself puts on a request, and the rules for their values.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace bfs {

struct Header {
  std::string name;  // canonical spelling, such as "Content-Type"
  std::string value;

  bool operator==(const Header&) const = default;
};

using Headers = std::vector<Header>;

// Header names are compared without regard to ASCII case.
bool same_header_name(std::string_view a, std::string_view b);

// False for a value that holds a byte below 32 other than tab, or the byte 127: such a value
// could end the header line early or smuggle another one, so the request is not sent.
bool valid_header_value(std::string_view value);

// The value as written on the wire: line breaks turned into blanks, then leading and trailing
// blanks, tabs and line breaks cut off.
std::string wire_header_value(std::string_view value);

// The first header with this name, or nullptr.
const Header* find_header(const Headers& headers, std::string_view name);

}  // namespace bfs
