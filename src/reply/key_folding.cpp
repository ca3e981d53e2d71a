/*
 * Compares a key with a field key character by character, folding both and advancing the key by
 * each character's UTF-8 length, so a two-byte "ſ" can match "s".
 */
#include "reply/key_folding.h"

#include <cstddef>

#include "text/utf8.h"

namespace bfs {
namespace {

char32_t fold_toward_ascii(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c - 'A' + 'a';
  if (c == 0x017F) return 's';
  if (c == 0x212A) return 'k';
  return c;
}

}  // namespace

bool equal_under_simple_folding(std::string_view key, std::string_view field_key) {
  std::size_t pos = 0;
  for (char field_char : field_key) {
    if (pos >= key.size()) return false;
    const Utf8Char c = decode_utf8_at(key, pos);
    if (c.length == 0 ||
        fold_toward_ascii(c.code_point) != fold_toward_ascii(static_cast<char32_t>(field_char))) {
      return false;
    }
    pos += c.length;
  }
  // Leftover bytes are a mismatch: "codes" is not "code".
  return pos == key.size();
}

}  // namespace bfs
