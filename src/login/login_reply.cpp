#include "login/login_reply.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <span>

#include "json/reader.h"
#include "json/syntax.h"
#include "text/printable.h"

namespace bfs {
namespace {

// A value of the reply that was asked for: a member of the top-level object ("code"), or of an
// object that is such a member ("data" and "url"), each matched by its whole name. Its kind,
// and its text when it is a scalar (a string decoded, a number as written, "true" or "false").
struct Field {
  explicit Field(std::string_view member) : name(member) {}
  Field(std::string_view outer, std::string_view member) : parent(outer), name(member) {}

  std::string shown() const { return parent.empty() ? name : parent + "." + name; }

  std::string parent;  // "" for a member of the top-level object
  std::string name;
  std::optional<JsonKind> kind;
  std::string text;
};

// Fields of the top-level object and of the objects directly inside it; deeper values are
// skipped. A key given twice keeps its last value, as JSON readers do. A key is a name, never
// a path: a top-level "data.url" is not the "url" inside "data".
template <std::size_t N>
Status read_fields(std::string_view body, std::array<Field, N>& fields) {
  if (Status syntax = check_json_syntax(body); !syntax) {
    return Error{"the reply is not JSON (" + syntax.error() + ")"};
  }
  JsonReader reader(body);
  if (reader.next_kind() != JsonKind::kObject) return Error{"the reply is not a JSON object"};

  auto take = [&](std::string_view parent, std::string_view name) {
    JsonKind kind = reader.next_kind();
    for (Field& field : fields) {
      if (field.parent != parent || field.name != name) continue;
      field.kind = kind;
      field.text.clear();
      if (kind == JsonKind::kString) {
        field.text = reader.read_string();
      } else if (kind == JsonKind::kNumber || kind == JsonKind::kBool) {
        field.text = reader.read_number_text();  // reads a literal just as well
      } else {
        reader.skip_value();
      }
      return true;
    }
    return false;
  };
  auto is_parent = [&](std::string_view key) {
    return std::any_of(fields.begin(), fields.end(),
                       [key](const Field& field) { return field.parent == key; });
  };

  std::string key;
  std::string inner_key;
  reader.enter_object();
  while (reader.next_member(key)) {
    if (take("", key)) continue;
    if (!is_parent(key) || reader.next_kind() != JsonKind::kObject) {
      reader.skip_value();
      continue;
    }
    reader.enter_object();
    while (reader.next_member(inner_key)) {
      if (!take(key, inner_key)) reader.skip_value();
    }
  }
  return ok();
}

std::string named(const Field& field) { return '"' + field.shown() + '"'; }

Status require_kind(const Field& field, JsonKind kind) {
  if (!field.kind) return Error{"the reply has no " + named(field)};
  if (*field.kind != kind) {
    return Error{"the reply's " + named(field) + " is " + std::string(json_kind_name(*field.kind)) +
                 ", not " + std::string(json_kind_name(kind))};
  }
  return ok();
}

Expected<std::int64_t> whole_number(const Field& field) {
  if (Status kind = require_kind(field, JsonKind::kNumber); !kind) return Error{kind.error()};
  std::int64_t value = 0;
  const char* end = field.text.data() + field.text.size();
  auto [stop, error] = std::from_chars(field.text.data(), end, value);
  if (error != std::errc() || stop != end) {
    return Error{"the reply's " + named(field) + " is not a whole number"};
  }
  return value;
}

Expected<std::string> text(const Field& field) {
  if (Status kind = require_kind(field, JsonKind::kString); !kind) return Error{kind.error()};
  return field.text;
}

// The service's own message, as it may be shown: printable and of bounded length.
std::string shown_message(const Field& message) {
  constexpr std::size_t kLongest = 200;
  if (message.kind != JsonKind::kString || message.text.empty()) return {};
  return ": " + shortened_printable_text(message.text, kLongest);
}

// A top-level "code" other than 0: the call itself failed.
Status call_worked(const Field& code, const Field& message) {
  Expected<std::int64_t> value = whole_number(code);
  if (!value) return Error{value.error()};
  if (*value != 0) {
    return Error{"the service answered code " + std::to_string(*value) + shown_message(message)};
  }
  return ok();
}

bool printable_ascii(std::string_view text) {
  for (char c : text) {
    if (c <= ' ' || c >= 0x7F) return false;
  }
  return true;
}

bool key_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

}  // namespace

Expected<QrOffer> read_qr_offer(std::string_view body) {
  std::array<Field, 4> fields{Field("code"), Field("message"), Field("data", "url"),
                              Field("data", "qrcode_key")};
  if (Status read = read_fields(body, fields); !read) return Error{read.error()};
  if (Status worked = call_worked(fields[0], fields[1]); !worked) return Error{worked.error()};
  Expected<std::string> url = text(fields[2]);
  if (!url) return Error{url.error()};
  Expected<std::string> key = text(fields[3]);
  if (!key) return Error{key.error()};
  // The address goes on the screen as it is, and into the QR code: it must be one printable
  // line, and short enough for a code that a terminal can show.
  if (!url->starts_with("https://") || url->size() > kMaxLoginAddress || !printable_ascii(*url)) {
    return Error{"the reply's \"data.url\" is not an https address of at most " +
                 std::to_string(kMaxLoginAddress) + " printable characters"};
  }
  if (key->empty() || key->size() > kMaxQrKey ||
      !std::all_of(key->begin(), key->end(), key_character)) {
    return Error{"the reply's \"data.qrcode_key\" is not a key of at most " +
                 std::to_string(kMaxQrKey) + " letters and digits"};
  }
  return QrOffer{std::move(*url), std::move(*key)};
}

Expected<PollState> read_poll_answer(std::string_view body) {
  std::array<Field, 4> fields{Field("code"), Field("message"), Field("data", "code"),
                              Field("data", "message")};
  if (Status read = read_fields(body, fields); !read) return Error{read.error()};
  if (Status worked = call_worked(fields[0], fields[1]); !worked) return Error{worked.error()};
  Expected<std::int64_t> state = whole_number(fields[2]);
  if (!state) return Error{state.error()};
  switch (*state) {
    case 86101:
      return PollState::kNotScanned;
    case 86090:
      return PollState::kScanned;
    case 86038:
      return PollState::kExpired;
    case 0:
      return PollState::kSignedIn;
    default:
      return Error{"the service answered code " + std::to_string(*state) +
                   shown_message(fields[3])};
  }
}

Expected<std::string> read_signed_in_name(std::string_view body) {
  std::array<Field, 4> fields{Field("code"), Field("message"), Field("data", "isLogin"),
                              Field("data", "uname")};
  if (Status read = read_fields(body, fields); !read) return Error{read.error()};
  if (Status worked = call_worked(fields[0], fields[1]); !worked) return Error{worked.error()};
  if (Status kind = require_kind(fields[2], JsonKind::kBool); !kind) return Error{kind.error()};
  if (fields[2].text != "true") return Error{"the service says the new session is not signed in"};
  Expected<std::string> name = text(fields[3]);
  if (!name) return Error{name.error()};
  return std::move(*name);
}

}  // namespace bfs
