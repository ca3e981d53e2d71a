/*
 * Builds the reply bodies by joining text, and recognizes a heartbeat's answer in a body received.
 * Addresses and messages pass through json_string, so that no quote or control character in them
 * can break the JSON around them.
 */
#include "serve/json_reply.h"

#include <cstdio>

#include "json/reader.h"
#include "json/syntax.h"
#include "text/utf8.h"

namespace bfs {
namespace {

std::string json_array(const std::vector<std::string>& items) {
  std::string array = "[";
  for (const std::string& item : items) {
    // Even an empty item adds its two quotes, so a size above 1 means that an item came before.
    if (array.size() > 1) array += ',';
    array += json_string(item);
  }
  return array + "]";
}

}  // namespace

std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (std::size_t pos = 0; pos < text.size();) {
    // Unsigned, since a byte from 0x80 up could otherwise be negative and pass for a control
    // character.
    const unsigned char c = static_cast<unsigned char>(text[pos]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      const Utf8Char ch = decode_utf8_at(text, pos);
      // Only the one bad byte is replaced and skipped; decoding starts again at the next, so a
      // valid character after it is kept.
      if (ch.length == 0) {
        append_utf8(out, kReplacementCharacter);
        ++pos;
        continue;
      }
      out.append(text, pos, ch.length);
      pos += ch.length;
      continue;
    }
    ++pos;
  }
  return out + "\"";
}

std::string success_reply(const std::vector<std::string>& addresses) {
  return "{\"success\":true,\"result\":" + json_array(addresses) + "}";
}

std::string failure_reply(std::string_view message, const std::vector<std::string>& addresses) {
  return "{\"success\":false,\"message\":" + json_string(message) +
         ",\"result\":" + json_array(addresses) + "}";
}

std::string heartbeat_reply() { return "{\"success\":true,\"result\":\"alive\"}"; }

bool is_heartbeat_reply(std::string_view body) {
  // The whole body is checked before the reader walks it, so text cut short or with a tail is no
  // answer.
  if (!check_json_syntax(body)) return false;
  JsonReader reader(body);
  if (reader.next_kind() != JsonKind::kObject) return false;
  reader.enter_object();
  bool success = false, alive = false;
  std::string key;
  // Members may come in any order. When a key is repeated, its last value of the expected kind
  // decides.
  while (reader.next_member(key)) {
    if (key == "success" && reader.next_kind() == JsonKind::kBool) {
      success = reader.read_number_text() == "true";
    } else if (key == "result" && reader.next_kind() == JsonKind::kString) {
      alive = reader.read_string() == "alive";
    } else {
      reader.skip_value();
    }
  }
  return success && alive;
}

}  // namespace bfs
