/*
 * Decodes an upload reply in two stages: the whole text is checked as JSON, then one forward walk
 * stores the members it recognises into the record. The top-level loop matches each key to a field
 * and hands the value to that field's decode method, which has to consume exactly one value so
 * that the loop finds the next key. The methods share the reader, a key buffer and the first
 * failure. A value of the wrong kind does not stop the walk; its failure is returned once the
 * object has been read.
 */
#include "reply/decoder.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "json/reader.h"
#include "json/syntax.h"
#include "reply/key_folding.h"

namespace bfs {
namespace {

// The index of the field that a key names, in declaration order, or nullopt.
template <std::size_t N>
std::optional<std::size_t> match_field(std::string_view key,
                                       const std::array<std::string_view, N>& field_keys) {
  // An exact match with any field wins over a folded match with an earlier one, hence two passes.
  // "MESSAGE" fails the first pass and gives index 1 in the second.
  for (std::size_t i = 0; i < N; ++i) {
    if (key == field_keys[i]) return i;
  }
  for (std::size_t i = 0; i < N; ++i) {
    if (equal_under_simple_folding(key, field_keys[i])) return i;
  }
  return std::nullopt;
}

// Keys in the records' declaration order, which decides between fields that a key matches only
// under case folding.
enum ReplyField : std::size_t { kCodeField, kMessageField, kDataField, kNoField };
// Same order as ReplyField, since match_field's index is used as the enum value; kNoField is both
// the array's size and the "no match" case.
constexpr std::array<std::string_view, kNoField> kReplyKeys = {"code", "message", "data"};
constexpr std::array<std::string_view, 1> kImageDataKeys = {"image_url"};

// Whole numbers written plainly, up to 2^64-1.
std::optional<std::uint64_t> parse_plain_uint64(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so the value never wraps. For 18446744073709551616 the last digit
    // is 6, the limit is 1844674407370955160 and the value so far ends in 161, so it is refused;
    // with a last digit of 5 the limit is 1844674407370955161 and it passes.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

class ReplyDecoder {
 public:
  explicit ReplyDecoder(std::string_view checked_text) : reader_(checked_text) {}

  Status decode(UploadReply& record);

 private:
  void decode_code(std::uint64_t& code);
  void decode_text(std::string& field, std::string_view path);
  void decode_image_data(ImageData& data);

  void wrong_kind(std::string_view met, std::string_view path, std::string_view type) {
    // Later failures are dropped, so the result names the first one in the text's order.
    if (!first_failure_) {
      first_failure_ = "cannot decode " + std::string(met) + " into field " + std::string(path) +
                       " of type " + std::string(type);
    }
  }
  // Notes the failure for a value of the wrong kind and steps over it.
  void skip_wrong_kind(JsonKind met, std::string_view path, std::string_view type) {
    wrong_kind(json_kind_name(met), path, type);
    reader_.skip_value();
  }

  JsonReader reader_;
  // Shared by both member loops: the nested one overwrites it, after decode has already chosen its
  // case.
  std::string key_;
  std::optional<std::string> first_failure_;
};

Status ReplyDecoder::decode(UploadReply& record) {
  const JsonKind top = reader_.next_kind();
  if (top == JsonKind::kNull) return ok();
  if (top != JsonKind::kObject) {
    return Error{"cannot decode " + std::string(json_kind_name(top)) +
                 " into a reply of type Bilibili_Image_Resp"};
  }
  reader_.enter_object();
  while (reader_.next_member(key_)) {
    switch (match_field(key_, kReplyKeys).value_or(kNoField)) {
      case kCodeField:
        decode_code(record.code);
        break;
      case kMessageField:
        decode_text(record.message, "Bilibili_Image_Resp.message");
        break;
      case kDataField:
        decode_image_data(record.data);
        break;
      default:
        reader_.skip_value();
        break;
    }
  }
  // The fields that did decode are already in the record by now, even when this returns an error.
  if (first_failure_) return Error{*first_failure_};
  return ok();
}

void ReplyDecoder::decode_code(std::uint64_t& code) {
  constexpr std::string_view kPath = "Bilibili_Image_Resp.code";
  const JsonKind kind = reader_.next_kind();
  if (kind == JsonKind::kNull) return reader_.skip_value();
  if (kind != JsonKind::kNumber) return skip_wrong_kind(kind, kPath, "uint64");
  const std::string_view text = reader_.read_number_text();
  if (const auto value = parse_plain_uint64(text)) {
    code = *value;
    return;
  }
  // Numbers can be arbitrarily long; quote only short ones.
  constexpr std::size_t kQuotedNumberLimit = 24;
  // A number of 25 characters is shown as its first 24 and "...".
  const std::string met = text.size() <= kQuotedNumberLimit
                              ? "number " + std::string(text)
                              : "number " + std::string(text.substr(0, kQuotedNumberLimit)) + "...";
  // The number has already been read, so only the failure is noted; skip_wrong_kind would step
  // over one value too many.
  wrong_kind(met, kPath, "uint64");
}

void ReplyDecoder::decode_text(std::string& field, std::string_view path) {
  const JsonKind kind = reader_.next_kind();
  if (kind == JsonKind::kNull) return reader_.skip_value();
  if (kind != JsonKind::kString) return skip_wrong_kind(kind, path, "string");
  field = reader_.read_string();
}

// The one nested record; its own members are all scalars, so there is no deeper recursion.
void ReplyDecoder::decode_image_data(ImageData& data) {
  const JsonKind kind = reader_.next_kind();
  if (kind == JsonKind::kNull) return reader_.skip_value();
  if (kind != JsonKind::kObject) {
    return skip_wrong_kind(kind, "Bilibili_Image_Resp.data", "ImageData");
  }
  reader_.enter_object();
  while (reader_.next_member(key_)) {
    // Tests whether there is a match, not its index, which is 0 for "image_url".
    if (match_field(key_, kImageDataKeys)) {
      decode_text(data.image_url, "Bilibili_Image_Resp.data.image_url");
    } else {
      reader_.skip_value();
    }
  }
}

}  // namespace

Status decode_reply(std::string_view bytes, UploadReply& record) {
  // Must come before the reader, which works on checked text; it is also why malformed text leaves
  // the record untouched.
  if (Status syntax = check_json_syntax(bytes); !syntax) return syntax;
  return ReplyDecoder(bytes).decode(record);
}

}  // namespace bfs
