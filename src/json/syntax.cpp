#include "json/syntax.h"

#include <cstdio>
#include <string>
#include <vector>

#include "text/ascii.h"

namespace bfs {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex_digit(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// "character 'x'" for a printable ASCII byte, else "byte 0xNN": the text never holds raw input.
std::string describe_byte(char c) {
  const auto b = static_cast<unsigned char>(c);
  if (b >= 0x20 && b < 0x7F) {
    return b == '\'' ? std::string("character '\\''") : "character '" + std::string(1, c) + "'";
  }
  char hex[8];
  std::snprintf(hex, sizeof hex, "0x%02x", b);
  return std::string("byte ") + hex;
}

class SyntaxChecker {
 public:
  explicit SyntaxChecker(std::string_view text) : text_(text) {}

  Status run();

 private:
  // Each step returns false after it has recorded a failure.
  bool scan_value_start(bool& opened_container);
  bool scan_string();
  bool scan_number();
  bool scan_literal(std::string_view word);
  bool scan_after_value(bool& done);
  bool scan_member_key();
  bool open_container(char kind);

  void skip_white_space() {
    while (pos_ < text_.size() && is_white_space(text_[pos_])) ++pos_;
  }
  bool at_end() const { return pos_ >= text_.size(); }
  char current() const { return text_[pos_]; }

  bool fail_end() {
    failure_ = "unexpected end of JSON input";
    return false;
  }
  bool fail(std::string_view context) {
    failure_ = "invalid " + describe_byte(current()) + " " + std::string(context) + " at offset " +
               std::to_string(pos_);
    return false;
  }
  bool fail_or_end(std::string_view context) { return at_end() ? fail_end() : fail(context); }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::vector<char> open_;  // '{' or '[' for each container not yet closed
  std::string failure_;
};

Status SyntaxChecker::run() {
  // Alternates between "a value is expected" and "a value has just ended" until the top-level
  // value is complete; the stack of open containers replaces recursion.
  for (;;) {
    bool opened_container = false;
    if (!scan_value_start(opened_container)) return Error{failure_};
    if (opened_container) continue;
    bool done = false;
    if (!scan_after_value(done)) return Error{failure_};
    if (done) return ok();
  }
}

bool SyntaxChecker::open_container(char kind) {
  open_.push_back(kind);
  if (open_.size() > kMaxJsonNesting) {
    failure_ = "nesting deeper than " + std::to_string(kMaxJsonNesting) +
               " objects and arrays at offset " + std::to_string(pos_);
    return false;
  }
  ++pos_;
  return true;
}

// Scans one value, or only the opening of an object or array together with its first key (then
// opened_container is set and a value is expected next). An empty container counts as a scalar.
bool SyntaxChecker::scan_value_start(bool& opened_container) {
  skip_white_space();
  if (at_end()) return fail_end();
  switch (current()) {
    case '{':
      if (!open_container('{')) return false;
      skip_white_space();
      if (at_end()) return fail_end();
      if (current() == '}') {
        ++pos_;
        open_.pop_back();
        return true;
      }
      opened_container = true;
      return scan_member_key();
    case '[':
      if (!open_container('[')) return false;
      skip_white_space();
      if (at_end()) return fail_end();
      if (current() == ']') {
        ++pos_;
        open_.pop_back();
        return true;
      }
      opened_container = true;
      return true;
    case '"':
      return scan_string();
    case 't':
      return scan_literal("true");
    case 'f':
      return scan_literal("false");
    case 'n':
      return scan_literal("null");
    default:
      if (current() == '-' || is_digit(current())) return scan_number();
      return fail("looking for beginning of value");
  }
}

// After a value: the separator or closing bracket of the enclosing container (then, after a
// comma, the next key), or the end of the text. Sets done when the top-level value is complete.
bool SyntaxChecker::scan_after_value(bool& done) {
  for (;;) {
    skip_white_space();
    if (open_.empty()) {
      if (!at_end()) return fail("after top-level value");
      done = true;
      return true;
    }
    if (at_end()) return fail_end();
    const bool in_object = open_.back() == '{';
    const char c = current();
    if (c == ',') {
      ++pos_;
      return in_object ? scan_member_key() : true;
    }
    if (c == (in_object ? '}' : ']')) {
      ++pos_;
      open_.pop_back();
      continue;
    }
    return fail(in_object ? "after object key:value pair" : "after array element");
  }
}

// A member's key and the colon after it.
bool SyntaxChecker::scan_member_key() {
  skip_white_space();
  if (at_end()) return fail_end();
  if (current() != '"') return fail("looking for beginning of object key string");
  if (!scan_string()) return false;
  skip_white_space();
  if (at_end()) return fail_end();
  if (current() != ':') return fail("after object key");
  ++pos_;
  return true;
}

bool SyntaxChecker::scan_string() {
  ++pos_;  // the opening quote
  for (;;) {
    if (at_end()) return fail_end();
    const char c = current();
    if (c == '"') {
      ++pos_;
      return true;
    }
    if (static_cast<unsigned char>(c) < 0x20) return fail("in string literal");
    if (c != '\\') {
      ++pos_;
      continue;
    }
    ++pos_;
    if (at_end()) return fail_end();
    switch (current()) {
      case '"':
      case '\\':
      case '/':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't':
        ++pos_;
        break;
      case 'u':
        ++pos_;
        for (int i = 0; i < 4; ++i, ++pos_) {
          if (at_end()) return fail_end();
          if (!is_hex_digit(current())) return fail("in \\u hexadecimal character escape");
        }
        break;
      default:
        return fail("in string escape code");
    }
  }
}

// -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?  What follows is checked by the caller, so
// "01" fails after the value "0".
bool SyntaxChecker::scan_number() {
  if (current() == '-') {
    ++pos_;
    if (at_end()) return fail_end();
    if (!is_digit(current())) return fail("in numeric literal");
  }
  if (current() == '0') {
    ++pos_;
  } else {
    while (!at_end() && is_digit(current())) ++pos_;
  }
  if (!at_end() && current() == '.') {
    ++pos_;
    if (at_end()) return fail_end();
    if (!is_digit(current())) return fail("after decimal point in numeric literal");
    while (!at_end() && is_digit(current())) ++pos_;
  }
  if (!at_end() && (current() == 'e' || current() == 'E')) {
    ++pos_;
    if (!at_end() && (current() == '+' || current() == '-')) ++pos_;
    if (at_end()) return fail_end();
    if (!is_digit(current())) return fail("in exponent of numeric literal");
    while (!at_end() && is_digit(current())) ++pos_;
  }
  return true;
}

bool SyntaxChecker::scan_literal(std::string_view word) {
  for (char expected : word) {
    if (at_end()) return fail_end();
    if (current() != expected) {
      return fail("in literal " + std::string(word) + " (expecting '" + expected + "')");
    }
    ++pos_;
  }
  return true;
}

}  // namespace

Status check_json_syntax(std::string_view text) { return SyntaxChecker(text).run(); }

}  // namespace bfs
