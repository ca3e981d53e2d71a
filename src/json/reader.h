// A forward reader over JSON text that has passed check_json_syntax: it walks objects member
// by member and decodes or skips values, without building a tree. On text that has not passed
// the check its behaviour is undefined (it still stays within the text).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace bfs {

enum class JsonKind { kObject, kArray, kString, kNumber, kBool, kNull };

// "object", "array", "string", "number", "bool", "null".
std::string_view json_kind_name(JsonKind kind);

class JsonReader {
 public:
  explicit JsonReader(std::string_view checked_text) : text_(checked_text) {}

  // The kind of the value that comes next.
  JsonKind next_kind();

  // Steps over the next value, however deeply nested (constant stack, linear time).
  void skip_value();

  // The next value, a string: escapes decoded, a surrogate pair in two \u escapes as one
  // character, a lone surrogate as U+FFFD, and U+FFFD for each byte at which no valid UTF-8
  // sequence begins. The result is always valid UTF-8.
  std::string read_string();

  // The next value, a number, as written.
  std::string_view read_number_text();

  // The next value is an object: steps into it.
  void enter_object();

  // Reads the next member's key (decoded like read_string) and steps to its value; returns
  // false, having stepped past the closing brace, when the object has no more members.
  bool next_member(std::string& key);

  // The next value is an array: steps into it.
  void enter_array();

  // Steps to the array's next element and returns true, or returns false, having stepped past
  // the closing bracket, when the array has no more elements.
  bool next_element();

 private:
  void skip_white_space();
  void skip_string();
  char32_t read_hex4();  // after "\u"

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace bfs
