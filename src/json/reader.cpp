/*
 * Reads a JSON text front to back through one shared position, handing out values on request
 * without building a tree. It relies on the text having passed a grammar check: quotes, colons and
 * opening brackets are stepped over unverified. A caller looks with next_kind(), then reads, skips
 * or enters the value. Inside a container it calls next_member() or next_element() until false,
 * and must consume each value before the next call.
 */
#include "json/reader.h"

#include "text/ascii.h"
#include "text/utf8.h"

namespace bfs {
namespace {

// The caller must pass a hex digit: whatever is outside the first two ranges is computed as 'A' to
// 'F'. Both 'c' and 'C' give 12.
char32_t hex_value(char c) {
  if (c >= '0' && c <= '9') return static_cast<char32_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<char32_t>(c - 'a' + 10);
  return static_cast<char32_t>(c - 'A' + 10);
}

// The bytes a number or literal is made of.
bool is_scalar_byte(char c) {
  // Lower-case letters cover true, false, null and the exponent 'e'; 'E' is the one capital a
  // number can hold.
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '-' || c == '+' || c == '.' ||
         c == 'E';
}

}  // namespace

std::string_view json_kind_name(JsonKind kind) {
  switch (kind) {
    case JsonKind::kObject:
      return "object";
    case JsonKind::kArray:
      return "array";
    case JsonKind::kString:
      return "string";
    case JsonKind::kNumber:
      return "number";
    case JsonKind::kBool:
      return "bool";
    case JsonKind::kNull:
      return "null";
  }
  return "value";
}

void JsonReader::skip_white_space() {
  while (pos_ < text_.size() && is_white_space(text_[pos_])) ++pos_;
}

JsonKind JsonReader::next_kind() {
  skip_white_space();
  // The end of the text is reported as null, the same as a literal null.
  if (pos_ >= text_.size()) return JsonKind::kNull;
  switch (text_[pos_]) {
    case '{':
      return JsonKind::kObject;
    case '[':
      return JsonKind::kArray;
    case '"':
      return JsonKind::kString;
    case 't':
    case 'f':
      return JsonKind::kBool;
    case 'n':
      return JsonKind::kNull;
    default:
      return JsonKind::kNumber;
  }
}

void JsonReader::skip_string() {
  ++pos_;  // the opening quote
  while (pos_ < text_.size() && text_[pos_] != '"') pos_ += text_[pos_] == '\\' ? 2 : 1;
  ++pos_;  // the closing quote
}

void JsonReader::skip_value() {
  skip_white_space();
  // A counter of open brackets is enough: strings are skipped whole, so their brackets do not
  // count, and the checked grammar guarantees that the brackets pair up.
  std::size_t depth = 0;
  // The test comes last because depth starts at 0: a scalar or string ends after one round, while
  // [1,{"a":2}] goes through depths 1, 2, 1 and 0.
  do {
    if (pos_ >= text_.size()) return;
    const char c = text_[pos_];
    if (c == '"') {
      skip_string();
    } else if (c == '{' || c == '[') {
      ++depth;
      ++pos_;
    } else if (c == '}' || c == ']') {
      --depth;
      ++pos_;
    } else if (is_scalar_byte(c)) {
      while (pos_ < text_.size() && is_scalar_byte(text_[pos_])) ++pos_;
    } else {
      ++pos_;  // white space, ',' or ':' inside a container
    }
  } while (depth > 0);
}

std::string_view JsonReader::read_number_text() {
  skip_white_space();
  // Other methods can leave the position beyond the end, where substr would throw; the start is
  // therefore held at the text's size, which gives an empty result.
  const std::size_t start = pos_ < text_.size() ? pos_ : text_.size();
  while (pos_ < text_.size() && is_scalar_byte(text_[pos_])) ++pos_;
  return text_.substr(start, pos_ - start);
}

char32_t JsonReader::read_hex4() {
  char32_t value = 0;
  for (int i = 0; i < 4 && pos_ < text_.size(); ++i, ++pos_) {
    // Each digit shifts the earlier ones up four bits: "00e9" gives 0xE9.
    value = (value << 4) | hex_value(text_[pos_]);
  }
  return value;
}

std::string JsonReader::read_string() {
  skip_white_space();
  std::string out;
  ++pos_;  // the opening quote
  while (pos_ < text_.size()) {
    const char c = text_[pos_];
    if (c == '"') {
      ++pos_;
      break;
    }
    if (c != '\\') {
      const Utf8Char ch = decode_utf8_at(text_, pos_);
      // Length 0 marks a byte that starts no valid character. Only that byte is replaced, and
      // decoding resumes at the next one.
      if (ch.length == 0) {
        append_utf8(out, kReplacementCharacter);
        ++pos_;
      } else {
        out.append(text_, pos_, ch.length);
        pos_ += ch.length;
      }
      continue;
    }
    ++pos_;
    if (pos_ >= text_.size()) break;
    const char escape = text_[pos_++];
    switch (escape) {
      case 'b':
        out.push_back('\b');
        break;
      case 'f':
        out.push_back('\f');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'u': {
        char32_t unit = read_hex4();
        if (is_high_surrogate(unit)) {
          // Only a low surrogate in the very next escape completes the pair; anything else
          // leaves the high one lone and is read on its own.
          const bool pair_follows =
              text_.size() - pos_ >= 6 && text_[pos_] == '\\' && text_[pos_ + 1] == 'u';
          char32_t low = 0;
          if (pair_follows) {
            const std::size_t saved = pos_;
            pos_ += 2;
            low = read_hex4();
            if (!is_low_surrogate(low)) pos_ = saved;
          }
          unit = is_low_surrogate(low) ? 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00)
                                       : kReplacementCharacter;
        } else if (is_low_surrogate(unit)) {
          unit = kReplacementCharacter;
        }
        append_utf8(out, unit);
        break;
      }
      default:  // '"', '\\' and '/' stand for themselves
        out.push_back(escape);
        break;
    }
  }
  return out;
}

void JsonReader::enter_object() {
  skip_white_space();
  ++pos_;
}

// Works for the first member and later ones alike, since a comma is skipped only if present. On
// true the position is just after the colon; on false the closing brace is consumed and the key is
// left unchanged.
bool JsonReader::next_member(std::string& key) {
  skip_white_space();
  if (pos_ < text_.size() && text_[pos_] == ',') {
    ++pos_;
    skip_white_space();
  }
  // The end of the text also counts as the end of the object, so a caller's loop stops there.
  if (pos_ >= text_.size() || text_[pos_] == '}') {
    ++pos_;
    return false;
  }
  key = read_string();
  skip_white_space();
  ++pos_;  // the colon
  return true;
}

void JsonReader::enter_array() {
  skip_white_space();
  ++pos_;
}

// On true the element itself is not consumed. Calling again without reading or skipping it would
// return true for the same element, and a loop would never end.
bool JsonReader::next_element() {
  skip_white_space();
  if (pos_ < text_.size() && text_[pos_] == ',') {
    ++pos_;
    skip_white_space();
  }
  if (pos_ >= text_.size() || text_[pos_] == ']') {
    ++pos_;
    return false;
  }
  return true;
}

}  // namespace bfs
