// The public JSON conformance corpus (tests/data/json-test-suite), run through the reply decoder
// as the whole reply and as the value of each reply key.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "reply/decoder.h"
#include "valid_utf8.h"

namespace bfs {
namespace {

namespace fs = std::filesystem;

// BFS_SOURCE_DIR is set by the build, so the corpus is found whatever folder the tests are run
// from.
const fs::path kCorpus = fs::path(BFS_SOURCE_DIR) / "tests" / "data" / "json-test-suite";

struct CorpusFile {
  std::string name;
  std::string bytes;
};

// Reads a whole folder into memory. directory_iterator gives its entries in no fixed order, so
// they are sorted by name to make failures come in the same order on every run.
std::vector<CorpusFile> load_corpus(const fs::path& dir) {
  std::vector<CorpusFile> files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    // Binary mode matters: some files hold invalid UTF-8, and a text mode that changes line ends
    // would alter the bytes under test.
    std::ifstream in(entry.path(), std::ios::binary);
    files.push_back(
        {entry.path().filename().string(), std::string(std::istreambuf_iterator<char>(in), {})});
  }
  std::sort(files.begin(), files.end(),
            [](const CorpusFile& a, const CorpusFile& b) { return a.name < b.name; });
  return files;
}

// A file that cannot be opened gives an empty string and no error, so the callers check the size
// before they cut the text up.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The kind of a well-formed JSON text, by its first byte after white space.
enum class Kind { kObject, kArray, kString, kNumber, kBool, kNull };

// Valid for well-formed text only: whatever begins with none of the known bytes is taken for a
// number. With nothing but white space, find_first_not_of gives npos and at() throws.
Kind kind_of(std::string_view json) {
  const std::size_t start = json.find_first_not_of(" \t\r\n");
  switch (json.at(start)) {
    case '{':
      return Kind::kObject;
    case '[':
      return Kind::kArray;
    case '"':
      return Kind::kString;
    case 't':
    case 'f':
      return Kind::kBool;
    case 'n':
      return Kind::kNull;
    default:
      return Kind::kNumber;
  }
}

// The name the decoder's failure text gives a kind.
std::string kind_name(Kind kind) {
  switch (kind) {
    case Kind::kObject:
      return "object";
    case Kind::kArray:
      return "array";
    case Kind::kString:
      return "string";
    case Kind::kNumber:
      return "number";
    case Kind::kBool:
      return "bool";
    case Kind::kNull:
      return "null";
  }
  // Reached only by a value that is none of the enumerators; the switch handles each of those.
  return {};
}

// A well-formed JSON text without the white space around it.
std::string_view trimmed(std::string_view json) {
  const std::size_t start = json.find_first_not_of(" \t\r\n");
  // The + 1 makes the end exclusive. For " 12 " the start is 1 and the end 3, which leaves "12".
  const std::size_t end = json.find_last_not_of(" \t\r\n") + 1;
  return json.substr(start, end - start);
}

// Whether a well-formed JSON text is a number that "code" takes: digits only, within uint64.
bool is_plain_uint64(std::string_view json) {
  const std::string_view number = trimmed(json);
  // This turns away a sign, a fraction and an exponent, so -0, 1.0 and 1e6 are no codes, though
  // their values are whole numbers.
  if (number.find_first_not_of("0123456789") != std::string_view::npos) return false;
  std::uint64_t value = 0;
  const auto [rest, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  // from_chars reports a number beyond uint64 as an error: 18446744073709551615 is taken and
  // 18446744073709551616 is not.
  return error == std::errc() && rest == number.data() + number.size();
}

// One way to hand a corpus file to the decoder: around it, a later key that must still be
// stored when the file's value is of the wrong kind.
struct Wrapper {
  std::string name;
  // before + file + after must be one complete JSON object if the file is well-formed, so the two
  // halves hold the matching braces and the comma.
  std::string before;
  std::string after;
  // The failure text for a value of the wrong kind names the field and its type.
  std::string field_path;
  std::string type;
  // Whether the field takes this value, asked of well-formed texts only, since kind_of() relies on
  // that.
  bool (*fits)(std::string_view json);
  // Whether the key in "after" reached the record. It is a different field from the one under
  // test, so the file's own value cannot be mistaken for it.
  bool (*later_key_stored)(const UploadReply& record);
};

// The table is built once, on the first call. null fits every field, whatever its type. The paths
// and type names are part of the decoder's failure text and must match it letter for letter.
const std::vector<Wrapper>& wrappers() {
  static const std::vector<Wrapper> all = {
      {"message", R"({"message":)", R"(,"data":{"image_url":"later"}})",
       "Bilibili_Image_Resp.message", "string",
       [](std::string_view json) {
         return kind_of(json) == Kind::kString || kind_of(json) == Kind::kNull;
       },
       [](const UploadReply& r) { return r.data.image_url == "later"; }},
      {"image_url", R"({"data":{"image_url":)", R"(},"message":"later"})",
       "Bilibili_Image_Resp.data.image_url", "string",
       [](std::string_view json) {
         return kind_of(json) == Kind::kString || kind_of(json) == Kind::kNull;
       },
       [](const UploadReply& r) { return r.message == "later"; }},
      {"data", R"({"data":)", R"(,"message":"later"})", "Bilibili_Image_Resp.data", "ImageData",
       [](std::string_view json) {
         return kind_of(json) == Kind::kObject || kind_of(json) == Kind::kNull;
       },
       [](const UploadReply& r) { return r.message == "later"; }},
      {"code", R"({"code":)", R"(,"message":"later"})", "Bilibili_Image_Resp.code", "uint64",
       [](std::string_view json) { return kind_of(json) == Kind::kNull || is_plain_uint64(json); },
       [](const UploadReply& r) { return r.message == "later"; }},
  };
  return all;
}

// The whole failure text for a well-formed value of the wrong kind in a wrapper's field. A number
// in "code" is quoted; the corpus's numbers are short enough to be quoted whole.
std::string wrong_kind_failure(const Wrapper& wrapper, std::string_view json) {
  // For 1.5 in the "code" wrapper the result is "cannot decode number 1.5 into field
  // Bilibili_Image_Resp.code of type uint64". The other wrappers name the kind without the value.
  std::string met = kind_name(kind_of(json));
  if (wrapper.name == "code" && kind_of(json) == Kind::kNumber) {
    // A longer number would be expected whole here though the decoder may cut it, so this check
    // points to the cause before the texts differ.
    EXPECT_LE(trimmed(json).size(), 24u) << "quoted in part: extend the table's rule";
    met += " " + std::string(trimmed(json));
  }
  return "cannot decode " + met + " into field " + wrapper.field_path + " of type " + wrapper.type;
}

// Compares with the values of a fresh record, so it also shows that a refused reply has left
// nothing behind.
bool is_empty(const UploadReply& r) {
  return r.code == 0 && r.message.empty() && r.data.image_url.empty();
}

// Holds for refused replies as well: whatever bytes came in, the strings in the record must be
// valid UTF-8.
void expect_valid_strings(const UploadReply& r) {
  EXPECT_TRUE(testing::is_valid_utf8(r.message));
  EXPECT_TRUE(testing::is_valid_utf8(r.data.image_url));
}

// The other tests loop over what they find, so an empty folder would let them pass without testing
// anything. The counts by first letter catch that and a corpus copied in part: y files must be
// accepted, n files refused, and i files are left to the implementation.
TEST(JsonConformance, CorpusIsThere) {
  ASSERT_TRUE(fs::is_directory(kCorpus / "test_parsing")) << kCorpus;
  const auto files = load_corpus(kCorpus / "test_parsing");
  const auto count = [&](char prefix) {
    return std::count_if(files.begin(), files.end(),
                         [&](const CorpusFile& f) { return f.name[0] == prefix; });
  };
  EXPECT_EQ(count('y'), 95);
  EXPECT_EQ(count('n'), 188);
  EXPECT_EQ(count('i'), 35);
}

// A y file is good JSON but not always a reply: an object or null decodes, any other kind is
// refused by its name. For i files either outcome will do, as long as the strings are valid and a
// failure text is short.
TEST(JsonConformance, WholeReply) {
  for (const CorpusFile& file : load_corpus(kCorpus / "test_parsing")) {
    SCOPED_TRACE(file.name);
    UploadReply record;
    const Status status = decode_reply(file.bytes, record);
    expect_valid_strings(record);
    if (file.name[0] == 'n') {
      EXPECT_FALSE(status.has_value());
      EXPECT_TRUE(is_empty(record));
    } else if (file.name[0] == 'y') {
      // No accepted file has a reply key, so an object or null decodes to an empty record.
      const Kind kind = kind_of(file.bytes);
      if (kind == Kind::kObject || kind == Kind::kNull) {
        EXPECT_TRUE(status.has_value()) << status.error();
      } else {
        // ASSERT and not EXPECT, because error() may be read only when there is an error. It ends
        // the whole test at the first such file.
        ASSERT_FALSE(status.has_value());
        EXPECT_EQ(status.error(),
                  "cannot decode " + kind_name(kind) + " into a reply of type Bilibili_Image_Resp");
      }
      EXPECT_TRUE(is_empty(record));
    }
    if (!status.has_value()) {
      // The limit is in bytes and applies to the files of each group, so a failure text cannot
      // grow with the input.
      EXPECT_LE(status.error().size(), 200u);
    }
  }
}

// Runs each file through each wrapper. A bad file must spoil the whole reply, while a good one of
// the wrong kind must fail with the exact text and still let the later key be stored.
TEST(JsonConformance, WrappedAsTheValueOfEachKey) {
  for (const CorpusFile& file : load_corpus(kCorpus / "test_parsing")) {
    for (const Wrapper& wrapper : wrappers()) {
      SCOPED_TRACE(file.name + " as " + wrapper.name);
      UploadReply record;
      // With a file holding 1 and the "code" wrapper, the decoder gets
      // {"code":1,"message":"later"}.
      const Status status = decode_reply(wrapper.before + file.bytes + wrapper.after, record);
      expect_valid_strings(record);
      if (file.name[0] == 'n') {
        EXPECT_FALSE(status.has_value());
        // Not even the key before or after the bad value may be stored: malformed text must be
        // found before the record is touched.
        EXPECT_TRUE(is_empty(record));
      } else if (file.name[0] == 'y') {
        if (wrapper.fits(file.bytes)) {
          EXPECT_TRUE(status.has_value()) << status.error();
        } else {
          ASSERT_FALSE(status.has_value());
          EXPECT_EQ(status.error(), wrong_kind_failure(wrapper, file.bytes));
        }
        // Checked whether or not the value fits, so a wrong kind is reported without ending the
        // decoding.
        EXPECT_TRUE(wrapper.later_key_stored(record));
      }
      if (!status.has_value()) {
        EXPECT_LE(status.error().size(), 200u);
      }
    }
  }
}

// U+FFFD, the replacement character, as its three UTF-8 bytes.
constexpr const char* kFffd = "\xEF\xBF\xBD";

std::string times(std::string_view text, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += text;
  return out;
}

// The corpus's strings left to the implementation, taken out of their one-element array and
// decoded as the message: what the lenient string rules make of each.
TEST(JsonConformance, ImplementationDefinedStringsAsMessage) {
  const std::string fffd = kFffd;
  // Pairs of file name and expected message. A lone surrogate written as an escape becomes one
  // replacement character and the text after it is kept. Raw bytes that are not valid UTF-8 are
  // replaced byte by byte: U+D800 written as three raw bytes gives three.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"i_string_1st_surrogate_but_2nd_missing.json", fffd},
      {"i_string_1st_valid_surrogate_2nd_invalid.json", fffd + "\xE1\x88\xB4"},
      {"i_string_UTF-8_invalid_sequence.json", "\xE6\x97\xA5\xD1\x88" + fffd},
      {"i_string_UTF8_surrogate_U+D800.json", times(fffd, 3)},
      {"i_string_incomplete_surrogate_and_escape_valid.json", fffd + "\n"},
      {"i_string_incomplete_surrogate_pair.json", fffd + "a"},
      {"i_string_incomplete_surrogates_escape_valid.json", fffd + fffd + "\n"},
      {"i_string_invalid_lonely_surrogate.json", fffd},
      {"i_string_invalid_surrogate.json", fffd + "abc"},
      {"i_string_invalid_utf-8.json", fffd},
      {"i_string_inverted_surrogates_U+1D11E.json", fffd + fffd},
      {"i_string_iso_latin_1.json", fffd},
      {"i_string_lone_second_surrogate.json", fffd},
      {"i_string_lone_utf8_continuation_byte.json", fffd},
      {"i_string_not_in_unicode_range.json", times(fffd, 4)},
      {"i_string_overlong_sequence_2_bytes.json", times(fffd, 2)},
      {"i_string_overlong_sequence_6_bytes.json", times(fffd, 6)},
      {"i_string_overlong_sequence_6_bytes_null.json", times(fffd, 6)},
      {"i_string_truncated-utf-8.json", times(fffd, 2)},
  };
  for (const auto& [name, expected] : cases) {
    SCOPED_TRACE(name);
    const std::string array = read_file(kCorpus / "test_parsing" / name);
    // read_file() gives an empty string for a missing file, and this stops the test before the
    // text is cut.
    ASSERT_GE(array.size(), 2u);
    // Takes what lies between the brackets. In ["a"] the last bracket is at index 4, so 4 - 1 = 3
    // characters from index 1 on give "a" with its quotes.
    const std::string element = array.substr(1, array.rfind(']') - 1);
    UploadReply record;
    const Status status = decode_reply(R"({"message":)" + element + "}", record);
    EXPECT_TRUE(status.has_value()) << status.error();
    EXPECT_EQ(record.message, expected);
  }
}

// The corpus's files on what a decoder makes of values: numbers as the code, strings as the
// message, objects with their key "a" renamed "code".
TEST(JsonConformance, TransformCorpus) {
  const std::string fffd = kFffd;
  struct Case {
    // The defaults let a refused case be written as a name and false: it then expects code 0 and
    // an empty message, the values of an untouched record.
    Case(std::string name, bool decodes, std::uint64_t code = 0, std::string message = {})
        : name(std::move(name)), decodes(decodes), code(code), message(std::move(message)) {}
    std::string name;
    bool decodes;
    std::uint64_t code;
    std::string message;
  };
  // The codes reach beyond int64: 9223372036854775808 and 10000000000000000999 must come through
  // exactly, without passing through a floating-point number. "A\0B" is given with its length 3,
  // since it would otherwise end at the zero byte.
  const std::vector<Case> cases = {
      {"number_-9223372036854775808.json", false},
      {"number_-9223372036854775809.json", false},
      {"number_1.0.json", false},
      {"number_1.000000000000000005.json", false},
      {"number_1000000000000000.json", true, 1000000000000000u},
      {"number_10000000000000000999.json", true, 10000000000000000999u},
      {"number_1e-999.json", false},
      {"number_1e6.json", false},
      {"number_9223372036854775807.json", true, 9223372036854775807u},
      {"number_9223372036854775808.json", true, 9223372036854775808u},
      {"string_1_escaped_invalid_codepoint.json", true, 0, fffd},
      {"string_1_invalid_codepoint.json", true, 0, times(fffd, 3)},
      {"string_2_escaped_invalid_codepoints.json", true, 0, times(fffd, 2)},
      {"string_2_invalid_codepoints.json", true, 0, times(fffd, 6)},
      {"string_3_escaped_invalid_codepoints.json", true, 0, times(fffd, 3)},
      {"string_3_invalid_codepoints.json", true, 0, times(fffd, 9)},
      {"string_with_escaped_NULL.json", true, 0, std::string("A\0B", 3)},
      {"object_same_key_different_values.json", true, 2},
      {"object_same_key_same_value.json", true, 1},
      {"object_same_key_unclear_values.json", false, 0},  // -0 is not a code
      {"object_key_nfc_nfd.json", true},
      {"object_key_nfd_nfc.json", true},
  };
  // Ties the table to the folder, so a file added to the corpus without a case here is noticed.
  EXPECT_EQ(cases.size(), load_corpus(kCorpus / "test_transform").size());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = read_file(kCorpus / "test_transform" / c.name);
    ASSERT_FALSE(text.empty());
    std::string reply;
    if (text[0] == '[') {
      const std::string element = text.substr(1, text.rfind(']') - 1);
      // The element's first byte picks the key: a quote means a string for the message, and
      // anything else goes to the code.
      reply = (element[0] == '"' ? R"({"message":)" : R"({"code":)") + element + "}";
    } else {
      reply = text;
      // Renames every "a", so an object that repeats the key still repeats it as "code". The loop
      // ends because the new text does not contain "a" in quotes.
      for (std::size_t at; (at = reply.find(R"("a")")) != std::string::npos;) {
        reply.replace(at, 3, R"("code")");
      }
    }
    UploadReply record;
    const Status status = decode_reply(reply, record);
    // The error is read only on failure, as a successful status holds none.
    EXPECT_EQ(status.has_value(), c.decodes) << (status ? "" : status.error());
    EXPECT_EQ(record.code, c.code);
    EXPECT_EQ(record.message, c.message);
  }
}

}  // namespace
}  // namespace bfs
