// Reply bytes in, record fields or failure out, under every decoding rule.
#include "reply/decoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "json/syntax.h"
#include "reply/key_folding.h"

namespace bfs {
namespace {

using namespace std::string_literals;

// Has no offset, unlike the other syntax failures expected below, so inputs cut off at quite
// different places can share this one text.
constexpr const char* kEnd = "unexpected end of JSON input";
// Three bytes long, so one invalid input byte makes the decoded text two bytes longer.
constexpr const char* kFffd = "\xEF\xBF\xBD";  // U+FFFD, as the decoder writes it

// Texts that the service could send back are bounded in the failure text.
constexpr std::size_t kMaxFailureText = 200;

// The failure for a value of the wrong kind in a field; `met` names the kind met ("number -1").
std::string field_failure(const std::string& met, const std::string& field, const char* type) {
  // The field is a dotted path from the top record, such as "data.image_url". With "number -1",
  // "code" and "uint64" this gives "cannot decode number -1 into field Bilibili_Image_Resp.code of
  // type uint64". Some rows below spell the whole text out instead of calling a helper, so a slip
  // made both here and in the decoder would still show.
  return "cannot decode " + met + " into field Bilibili_Image_Resp." + field + " of type " + type;
}
// For a number, `met` must hold the literal as it stood in the reply ("number 1e2"). The failures
// for the other fields name just the kind, "number".
std::string code_failure(const std::string& met) { return field_failure(met, "code", "uint64"); }
std::string message_failure(const std::string& met) {
  return field_failure(met, "message", "string");
}
// The type named is that of the nested record, since the value of this field must be an object or
// null.
std::string data_failure(const std::string& met) { return field_failure(met, "data", "ImageData"); }
std::string image_url_failure(const std::string& met) {
  return field_failure(met, "data.image_url", "string");
}

// One reply with the record and status it must give. check_rows compares the three fields whether
// or not a failure is expected.
struct Row {
  // The defaults describe a reply that decodes and stores nothing, so {"{}"} is a complete row.
  // The constructor must stay non-explicit, because the tables build their rows from plain braces.
  Row(std::string input, std::uint64_t code = 0, std::string message = {},
      std::string image_url = {}, std::string failure = {})
      : input(std::move(input)),
        code(code),
        message(std::move(message)),
        image_url(std::move(image_url)),
        failure(std::move(failure)) {}

  // Can hold NUL bytes, but a row has to write them in a literal with the s suffix: a plain
  // literal converts only as far as its first NUL, and the test would then feed a shorter input
  // than it shows.
  std::string input;
  // Expected fields: also checked when decoding fails, since a wrong kind does not stop it.
  std::uint64_t code;
  // The decoded bytes, with escapes resolved and invalid UTF-8 already replaced, not the text as
  // it stands in the reply.
  std::string message;
  std::string image_url;
  // Empty: decoding succeeds. Otherwise the whole failure text.
  std::string failure;
};

// Makes input bytes readable in a test log: printable ASCII stays, other bytes become hex, so
// "a\n" is shown as a\x0A.
std::string shown(const std::string& bytes) {
  std::string out;
  // The loop variable is unsigned so that bytes from 0x80 up stay positive; a negative value would
  // fail the range test but then print as a long run of F digits. substr stops at the end of a
  // shorter input, so no length check is needed.
  for (unsigned char c : bytes.substr(0, 120)) {
    if (c >= 0x20 && c < 0x7F) {
      out.push_back(static_cast<char>(c));
    } else {
      // Four characters and the terminator are written, so eight bytes are enough.
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  // The cut matters for the rows with megabytes of input, whose trace text is built even when they
  // pass.
  return bytes.size() > 120 ? out + "..." : out;
}

// Decodes each row and compares status and fields. The checks are non-fatal, so one bad row hides
// neither its own other mismatches nor the rows after it.
void check_rows(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    // Lasts for one pass of the loop, so a failure is reported with the input of its own row.
    SCOPED_TRACE("input: " + shown(row.input));
    // A new record for each row: fields that a reply leaves out must show their defaults, not what
    // the row before stored.
    UploadReply record;
    const Status status = decode_reply(row.input, record);
    if (row.failure.empty()) {
      // The streamed error() is evaluated only when the expectation fails, which is just when
      // there is an error to read.
      EXPECT_TRUE(status.has_value()) << status.error();
    } else if (status.has_value()) {
      // With a value in status there is no error text to compare, so the failure is added directly
      // and the field checks below still run.
      ADD_FAILURE() << "decoded, expected failure with: " << row.failure;
    } else {
      // Compares the whole text, so the offset, the quoted byte and the field path are all part of
      // what the decoder must keep stable.
      EXPECT_EQ(status.error(), row.failure);
      EXPECT_LE(status.error().size(), kMaxFailureText) << status.error();
    }
    // Runs on both paths. After malformed text the fields must still be zero and empty; after a
    // wrong kind they must hold whatever the rest of the reply supplied.
    EXPECT_EQ(record.code, row.code);
    EXPECT_EQ(record.message, row.message);
    EXPECT_EQ(record.data.image_url, row.image_url);
  }
}

// The refusals have the code -101, which does not fit an unsigned field. Decoding therefore fails,
// yet the message beside it must still arrive. Keys without a field, such as ttl and image_width,
// cause no failure.
TEST(ReplyDecoder, TypicalReplies) {
  check_rows({
      {R"({"code":0,"message":"0","ttl":1,"data":{"image_url":"http://i0.hdslb.com/bfs/a.png",)"
       R"("image_width":640,"image_height":480}})",
       0, "0", "http://i0.hdslb.com/bfs/a.png"},
      {R"({"code":-101,"message":"账号未登录","ttl":1})", 0, "账号未登录", "",
       code_failure("number -101")},
      {R"({"code":-101,"message":"\u8bf7\u5148\u767b\u5f55","data":null})", 0, "请先登录", "",
       code_failure("number -101")},
      {" \t\r\n{ \"code\" : 7 , \"message\" : \"m\" }\r\n", 7, "m"},
      {"{}"},
  });
}

// Syntax faults are told apart from wrong kinds by what they leave behind: here the fields stay at
// their defaults even when good ones came before the fault. A decoder that stored fields while
// still looking for syntax errors would break the rows at the end of the table.
TEST(ReplyDecoder, MalformedTextStoresNothing) {
  // Offsets count bytes from zero and point at the offending byte. In {"message":"m"} x the object
  // fills bytes 0 to 14 and the space is byte 15, so x is at 16. Printable ASCII is quoted as a
  // character and other bytes are given in hex. A leading zero ends the number, so for 01 the
  // fault is the 1 at offset 9, reported as something after the key:value pair.
  check_rows({
      // Empty and cut-off input.
      {"", 0, "", "", kEnd},
      {" \t\r\n", 0, "", "", kEnd},
      {"{", 0, "", "", kEnd},
      {R"({"message")", 0, "", "", kEnd},
      {R"({"message":)", 0, "", "", kEnd},
      {R"({"message":"abc)", 0, "", "", kEnd},
      {R"({"message":"abc\)", 0, "", "", kEnd},
      {R"({"message":"\u12)", 0, "", "", kEnd},
      {R"({"message":"m",)", 0, "", "", kEnd},
      {R"({"code":12)", 0, "", "", kEnd},
      {R"({"code":-)", 0, "", "", kEnd},
      {R"({"code":1.)", 0, "", "", kEnd},
      {R"({"code":1e+)", 0, "", "", kEnd},
      {R"({"data":{"image_url":"u"})", 0, "", "", kEnd},
      {"nul", 0, "", "", kEnd},
      {"[", 0, "", "", kEnd},
      // Something after the value; only four kinds of white space.
      {R"({"message":"m"} x)", 0, "", "",
       "invalid character 'x' after top-level value at offset 16"},
      {R"({"message":"m"}{})", 0, "", "",
       "invalid character '{' after top-level value at offset 15"},
      {"{\"message\":\"m\"}\f", 0, "", "", "invalid byte 0x0c after top-level value at offset 15"},
      {"{\"message\":\"m\"}\v", 0, "", "", "invalid byte 0x0b after top-level value at offset 15"},
      {"{\"message\":\"m\"}\0"s, 0, "", "", "invalid byte 0x00 after top-level value at offset 15"},
      {"{\"message\":\"m\"}\xC2\xA0", 0, "", "",
       "invalid byte 0xc2 after top-level value at offset 15"},
      {"\xEF\xBB\xBF{}", 0, "", "", "invalid byte 0xef looking for beginning of value at offset 0"},
      {"{\f}", 0, "", "",
       "invalid byte 0x0c looking for beginning of object key string at offset 1"},
      {"null null", 0, "", "", "invalid character 'n' after top-level value at offset 5"},
      // Not JSON at all.
      {"<html><body>502 Bad Gateway</body></html>", 0, "", "",
       "invalid character '<' looking for beginning of value at offset 0"},
      {"{'message':'m'}", 0, "", "",
       "invalid character '\\'' looking for beginning of object key string at offset 1"},
      {"{message:1}", 0, "", "",
       "invalid character 'm' looking for beginning of object key string at offset 1"},
      {R"({"message" "m"})", 0, "", "", "invalid character '\"' after object key at offset 11"},
      {R"({"message":"m",})", 0, "", "",
       "invalid character '}' looking for beginning of object key string at offset 15"},
      {R"({"message":"m" "code":1})", 0, "", "",
       "invalid character '\"' after object key:value pair at offset 15"},
      {R"({"x":[1,]})", 0, "", "",
       "invalid character ']' looking for beginning of value at offset 8"},
      {R"({"x":[1 2]})", 0, "", "", "invalid character '2' after array element at offset 8"},
      {R"({"x":[1}})", 0, "", "", "invalid character '}' after array element at offset 7"},
      {R"({"x":{]})", 0, "", "",
       "invalid character ']' looking for beginning of object key string at offset 6"},
      {"True", 0, "", "", "invalid character 'T' looking for beginning of value at offset 0"},
      {"nulL", 0, "", "", "invalid character 'L' in literal null (expecting 'l') at offset 3"},
      {R"({"code":tru})", 0, "", "",
       "invalid character '}' in literal true (expecting 'e') at offset 11"},
      // Strings: raw control bytes and unknown escapes.
      {"{\"message\":\"a\nb\"}", 0, "", "", "invalid byte 0x0a in string literal at offset 13"},
      {"{\"message\":\"a\tb\"}", 0, "", "", "invalid byte 0x09 in string literal at offset 13"},
      {"{\"message\":\"a\0b\"}"s, 0, "", "", "invalid byte 0x00 in string literal at offset 13"},
      {R"({"message":"\x41"})", 0, "", "",
       "invalid character 'x' in string escape code at offset 13"},
      {R"({"message":"\U0041"})", 0, "", "",
       "invalid character 'U' in string escape code at offset 13"},
      {R"({"message":"\u12G4"})", 0, "", "",
       "invalid character 'G' in \\u hexadecimal character escape at offset 16"},
      // Numbers.
      {R"({"code":01})", 0, "", "",
       "invalid character '1' after object key:value pair at offset 9"},
      {R"({"code":+1})", 0, "", "",
       "invalid character '+' looking for beginning of value at offset 8"},
      {R"({"code":.5})", 0, "", "",
       "invalid character '.' looking for beginning of value at offset 8"},
      {R"({"code":1.e5})", 0, "", "",
       "invalid character 'e' after decimal point in numeric literal at offset 10"},
      {R"({"code":1ex})", 0, "", "",
       "invalid character 'x' in exponent of numeric literal at offset 10"},
      {R"({"code":-x})", 0, "", "", "invalid character 'x' in numeric literal at offset 9"},
      {R"({"code":NaN})", 0, "", "",
       "invalid character 'N' looking for beginning of value at offset 8"},
      {R"({"code":0x10})", 0, "", "",
       "invalid character 'x' after object key:value pair at offset 9"},
      // Good fields before the fault are not stored either.
      {R"({"code":3,"message":"m","data":{"image_url":"u"},})", 0, "", "",
       "invalid character '}' looking for beginning of object key string at offset 49"},
      {R"({"code":3,"message":"m","data":{"image_url":"u"}}})", 0, "", "",
       "invalid character '}' after top-level value at offset 49"},
  });
}

// At the top level null succeeds like an empty object and changes nothing. The other kinds fail
// with a text that names no field and, for a number, does not quote it. An object inside an array
// is not looked into, so its message is not stored.
TEST(ReplyDecoder, TopLevelKinds) {
  check_rows({
      {"null"},
      {" \r\n\tnull\n"},
      {"{}"},
      {"[]", 0, "", "", "cannot decode array into a reply of type Bilibili_Image_Resp"},
      {R"([{"message":"m"}])", 0, "", "",
       "cannot decode array into a reply of type Bilibili_Image_Resp"},
      {R"("message")", 0, "", "", "cannot decode string into a reply of type Bilibili_Image_Resp"},
      {"0", 0, "", "", "cannot decode number into a reply of type Bilibili_Image_Resp"},
      {"true", 0, "", "", "cannot decode bool into a reply of type Bilibili_Image_Resp"},
      {"false", 0, "", "", "cannot decode bool into a reply of type Bilibili_Image_Resp"},
  });
}

TEST(ReplyDecoder, KeysMatchExactlyOrUnderSimpleCaseFolding) {
  // Some literals are split in two because a hex escape takes in each hex digit that follows it:
  // written in one piece, \xBF before "age" would swallow the a.
  check_rows({
      {R"({"MESSAGE":"m"})", 0, "m"},
      {R"({"Message":"m"})", 0, "m"},
      {R"({"mEsSaGe":"m"})", 0, "m"},
      {"{\"me\xC5\xBF\xC5\xBF"
       "age\":\"m\"}",
       0, "m"},                                  // U+017F long s, raw
      {R"({"me\u017F\u017fage":"m"})", 0, "m"},  // and escaped
      {R"({"\u006d\u0065ssage":"m"})", 0, "m"},
      {R"({"CODE":9,"DATA":{"IMAGE_URL":"u"}})", 9, "", "u"},
      {R"({"Data":{"Image_Url":"u"}})", 0, "", "u"},
      // Near misses are unknown keys.
      {R"({"message ":"m"})"},
      {R"({"messages":"m"})"},
      {R"({"messag":"m"})"},
      {R"({"message\u0000":"m"})"},
      {"{\"\xEF\xBD\x8D"
       "essage\":\"m\"}"},                     // U+FF4D fullwidth m
      {R"({"data":{"\u0131mage_url":"u"}})"},  // U+0131 dotless i: full/Turkic folding only
      {R"({"data":{"\u0130mage_url":"u"}})"},  // U+0130 dotted capital I
      {R"({"data":{"imageurl":"u","image-url":"v","url":"w"}})"},
      {"{\"m\xFF"
       "ssage\":\"m\"}"},  // an invalid byte is U+FFFD, no letter
      // Fields belong to their own record only.
      {R"({"image_url":"u","Code":1})", 1},
      {R"({"data":{"message":"m","code":"x"}})"},
  });
}

// Tests the comparison by itself, since some foldings cannot show through a reply: U+212A folds to
// k, and no field name has a k.
TEST(KeyFolding, SimpleCaseFoldingAgainstAsciiKeys) {
  struct Case {
    std::string key;
    // The name to match, plain ASCII in these rows. It is folded too, as the row pairing the long
    // s with a capital S shows.
    std::string field_key;
    bool equal;
  };
  // Byte lengths may differ between equal keys: U+212A takes three bytes and k takes one, so
  // unequal sizes are no ground for an early "no". Simple folding maps one character to one
  // character, which is why sharp s does not equal "ss".
  const std::vector<Case> cases = {
      {"code", "code", true},
      {"CoDe", "code", true},
      {"\xE2\x84\xAA"
       "ey",
       "key", true},  // U+212A KELVIN SIGN folds to k
      {"\xE2\x84\xAA"
       "EY",
       "key", true},
      {"\xC5\xBF", "s", true},  // U+017F long s
      {"\xC5\xBF", "S", true},
      {"K", "k", true},
      {"\xC4\xB1", "i", false},       // U+0131 dotless i
      {"\xC4\xB0", "i", false},       // U+0130 dotted capital I
      {"\xC3\x9F", "ss", false},      // sharp s: full folding only
      {"\xEF\xAC\x81", "fi", false},  // U+FB01 ligature: full folding only
      {"\xE2\x84\xAB", "a", false},   // U+212B ANGSTROM SIGN folds to U+00E5
      {"code", "cod", false},
      {"cod", "code", false},
      {"", "", true},
      {"_", "_", true},
      {"\xFF", "a", false},
  };
  for (const Case& c : cases) {
    // The key goes through shown because it may hold bytes that are not valid UTF-8.
    EXPECT_EQ(equal_under_simple_folding(c.key, c.field_key), c.equal)
        << shown(c.key) << " vs " << c.field_key;
  }
}

// Repeated keys write to the same field in the order of the text, and an exact spelling has no
// precedence over a folded one. Null leaves the field as it was, while an empty string is a value
// and replaces it.
TEST(ReplyDecoder, RepeatedKeysAreDecodedInTurn) {
  // A repeated data object is merged into the record already there, not started afresh: after
  // {"image_url":"u"} a second {} still leaves "u".
  check_rows({
      {R"({"message":"a","message":"b"})", 0, "b"},
      {R"({"MESSAGE":"a","message":"b"})", 0, "b"},
      {R"({"message":"b","MESSAGE":"a"})", 0, "a"},
      {R"({"message":"a","message":null})", 0, "a"},
      {R"({"message":"a","message":""})", 0, ""},
      {R"({"code":5,"code":7})", 7},
      {R"({"code":5,"Code":null})", 5},
      {R"({"data":{"image_url":"u"},"data":{"image_url":"v"}})", 0, "", "v"},
      {R"({"data":{"image_url":"u"},"data":{"other":1}})", 0, "", "u"},
      {R"({"data":{"image_url":"u"},"data":{}})", 0, "", "u"},
      {R"({"data":{"image_url":"u"},"data":null})", 0, "", "u"},
      {R"({"data":{"image_url":"u","image_url":null}})", 0, "", "u"},
      {R"({"data":{"image_url":"u","IMAGE_URL":"v"}})", 0, "", "v"},
      // A later wrong kind fails, but leaves the earlier value.
      {R"({"data":{"image_url":"u"},"data":[]})", 0, "", "u", data_failure("array")},
      {R"({"message":"a","message":1})", 0, "a", "", message_failure("number")},
  });
}

// The form of the literal decides, not its value: 1.0, 1e2 and -0 are whole numbers but are
// refused for their point, exponent or sign.
TEST(ReplyDecoder, CodeTakesOnlyPlainWholeNumbersOfUint64) {
  // 18446744073709551615 is 2^64 - 1, the largest value that fits. One more must fail and not wrap
  // round to 0, and since the field also stays 0 then, only the failure text tells the two apart.
  check_rows({
      {R"({"code":0})", 0},
      {R"({"code":42})", 42},
      {R"({"code":18446744073709551615})", 18446744073709551615u},
      {R"({"code":null})", 0},
      {R"({"code":18446744073709551616})", 0, "", "",
       "cannot decode number 18446744073709551616 into field Bilibili_Image_Resp.code of type "
       "uint64"},
      {R"({"code":99999999999999999999})", 0, "", "", code_failure("number 99999999999999999999")},
      {R"({"code":-1})", 0, "", "", code_failure("number -1")},
      {R"({"code":-0})", 0, "", "", code_failure("number -0")},
      {R"({"code":1.0})", 0, "", "", code_failure("number 1.0")},
      {R"({"code":0.5})", 0, "", "", code_failure("number 0.5")},
      {R"({"code":1e2})", 0, "", "", code_failure("number 1e2")},
      {R"({"code":1E2})", 0, "", "", code_failure("number 1E2")},
      {R"({"code":1e-0})", 0, "", "", code_failure("number 1e-0")},
      {R"({"code":"0"})", 0, "", "", code_failure("string")},
      {R"({"code":true})", 0, "", "", code_failure("bool")},
      {R"({"code":false})", 0, "", "", code_failure("bool")},
      {R"({"code":{}})", 0, "", "", code_failure("object")},
      {R"({"code":[0]})", 0, "", "", code_failure("array")},
      // The rest is still stored, and a failed code keeps the value before it.
      {R"({"code":-1,"message":"m","data":{"image_url":"u"}})", 0, "m", "u",
       code_failure("number -1")},
      {R"({"code":5,"code":-1})", 5, "", "", code_failure("number -1")},
  });
}

// Covers the two ways text reaches a message, as escapes and as raw bytes. Neither a lone
// surrogate nor invalid UTF-8 makes decoding fail; both turn into U+FFFD.
TEST(ReplyDecoder, StringsDecodeEscapesAndReplaceWhatIsNotUtf8) {
  // Puts the body between the quotes unchanged. A raw literal therefore hands its backslashes to
  // the decoder, while in an ordinary literal the compiler resolves them and the decoder sees the
  // bytes.
  const auto message = [](const std::string& body) { return "{\"message\":\"" + body + "\"}"; };
  // A std::string, so that rows can join it with + to literals and to itself.
  const std::string fffd = kFffd;
  check_rows({
      // Escapes.
      {message(R"(\"\\\/\b\f\n\r\t)"), 0, "\"\\/\b\f\n\r\t"},
      {message(R"(\u0041\u00e9\u4E2D)"), 0, "A\xC3\xA9\xE4\xB8\xAD"},
      {message(R"(a\u0000b)"), 0, "a\0b"s},
      {message(R"(\u001f\u007F)"), 0, "\x1F\x7F"},
      // Surrogate pairs give one character; lone halves give U+FFFD.
      {message(R"(\ud83d\ude00)"), 0, "\xF0\x9F\x98\x80"},
      {message(R"(\uD83D\uDE00)"), 0, "\xF0\x9F\x98\x80"},
      {message(R"(\udbff\udfff)"), 0, "\xF4\x8F\xBF\xBF"},
      {message(R"(\ud83d)"), 0, fffd},
      {message(R"(\ud83dx)"), 0, fffd + "x"},
      {message(R"(\ude00)"), 0, fffd},
      {message(R"(\ud83d\u0041)"), 0, fffd + "A"},
      {message(R"(\ud83d\n)"), 0, fffd + "\n"},
      {message(R"(\ud83d\ud83d\ude00)"), 0, fffd + "\xF0\x9F\x98\x80"},
      {message(R"(\ude00\ud83d)"), 0, fffd + fffd},
      {message(R"(\ud83d\\ude00)"), 0, fffd + "\\ude00"},
      // Valid UTF-8 passes unchanged, up to the edges of each range.
      {message("请先登录"), 0, "请先登录"},
      {message("\x7F"), 0, "\x7F"},
      {message("\xC2\x80\xDF\xBF"), 0, "\xC2\x80\xDF\xBF"},
      {message("\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF"), 0,
       "\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF"},
      {message("\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"), 0, "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},
      // One U+FFFD for each byte at which no valid sequence begins.
      {message("\xFF"), 0, fffd},
      {message("a\x80z"), 0, "a" + fffd + "z"},
      {message("\xC0\xAF"), 0, fffd + fffd},                        // overlong '/'
      {message("\xC1\xBF"), 0, fffd + fffd},                        // overlong
      {message("\xE0\x80\x80"), 0, fffd + fffd + fffd},             // overlong NUL
      {message("\xE0\x9F\xBF"), 0, fffd + fffd + fffd},             // overlong U+07FF
      {message("\xF0\x8F\xBF\xBF"), 0, fffd + fffd + fffd + fffd},  // overlong U+FFFF
      {message("\xED\xA0\x80"), 0, fffd + fffd + fffd},             // encoded surrogate
      {message("\xED\xBF\xBF"), 0, fffd + fffd + fffd},
      {message("\xF4\x90\x80\x80"), 0, fffd + fffd + fffd + fffd},  // above U+10FFFF
      {message("\xF5\x80\x80\x80"), 0, fffd + fffd + fffd + fffd},
      {message("\xF8\x88\x80\x80\x80"), 0, fffd + fffd + fffd + fffd + fffd},
      {message("\xE4\xB8"), 0, fffd + fffd},  // cut short by the closing quote
      {message("\xE4\xB8"
               "A"),
       0, fffd + fffd + "A"},
      {message("\xF0\x9F\x98"), 0, fffd + fffd + fffd},
      {message("\xC2"), 0, fffd},
      {message("\xE4\xB8\xE4\xB8\xAD"), 0, fffd + fffd + "\xE4\xB8\xAD"},
      {message("\xFE\xFF"), 0, fffd + fffd},
      // Keys are decoded the same way before they are matched.
      {R"({"me\u0073sage":"m"})", 0, "m"},
  });
}

// A value of the wrong kind does not end decoding, unlike a syntax fault. The first failure in
// text order is kept and later ones are dropped: {"code":"x","message":5} reports only the code.
TEST(ReplyDecoder, WrongKindsAreSkippedAndTheFirstFailureIsTheResult) {
  // The unwanted value is skipped with all it contains. In "data":[{"image_url":"u"}] the inner
  // address is not stored, and the message after the array still is.
  check_rows({
      {R"({"message":5})", 0, "", "",
       "cannot decode number into field Bilibili_Image_Resp.message of type string"},
      {R"({"message":true})", 0, "", "", message_failure("bool")},
      {R"({"message":["m"]})", 0, "", "", message_failure("array")},
      {R"({"message":{"m":1}})", 0, "", "", message_failure("object")},
      {R"({"data":"u"})", 0, "", "",
       "cannot decode string into field Bilibili_Image_Resp.data of type ImageData"},
      {R"({"data":[]})", 0, "", "", data_failure("array")},
      {R"({"data":0})", 0, "", "", data_failure("number")},
      {R"({"data":false})", 0, "", "", data_failure("bool")},
      {R"({"data":{"image_url":1}})", 0, "", "",
       "cannot decode number into field Bilibili_Image_Resp.data.image_url of type string"},
      {R"({"data":{"image_url":{}}})", 0, "", "", image_url_failure("object")},
      {R"({"data":{"image_url":null}})"},
      {R"({"data":null,"message":null,"code":null})"},
      // Decoding goes on after the wrong kind; the first failure is the one reported.
      {R"({"message":5,"data":{"image_url":"u"},"code":3})", 3, "", "u", message_failure("number")},
      {R"({"data":[{"image_url":"u"}],"message":"m"})", 0, "m", "", data_failure("array")},
      {R"({"data":{"image_url":[],"x":1},"message":"m","code":"1"})", 0, "m", "",
       image_url_failure("array")},
      {R"({"code":"x","message":5})", 0, "", "", code_failure("string")},
  });
}

TEST(ReplyDecoder, UnknownKeysAreSkippedWhateverTheirValue) {
  // A known name one level too deep, as in "x":{"image_url":"no"}, must not reach the field.
  // Invalid UTF-8 in a skipped string is no failure either.
  check_rows({
      {R"({"x":{"a":[1,{"b":"}]"}],"c":{}},"message":"m"})", 0, "m"},
      {R"({"x":"\"}{][","message":"m"})", 0, "m"},
      {R"({"x":"\\","message":"m"})", 0, "m"},
      {R"({"x":-1.5e+300,"y":true,"z":null,"w":[],"message":"m"})", 0, "m"},
      {R"({"data":{"x":{"image_url":"no"},"image_url":"u","y":["image_url"]}})", 0, "", "u"},
      {"{\"x\":\"\xFF\xED\xA0\x80\",\"message\":\"m\"}", 0, "m"},
  });
}

// Nesting right at the limit is fine, one more is malformed; neither may exhaust the stack.
TEST(ReplyDecoder, NestingLimit) {
  // Gives balanced arrays, so nested(2) is [[]]; its depth is the only thing that can be wrong
  // with it as JSON.
  const auto nested = [](std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
  };
  // The expected texts below spell out 10000 and offsets derived from it, so a change of
  // kMaxJsonNesting needs them changed as well.
  const std::size_t limit = kMaxJsonNesting;
  // The enclosing object is one level itself, so limit - 1 arrays reach the limit exactly.
  const std::string deep_key = R"({"x":)" + nested(limit - 1) + R"(,"message":"m"})";
  // The prefix {"x": takes bytes 0 to 4, so the arrays begin at offset 5 and the 10000th, one
  // level too deep, is at 5 + 9999 = 10004.
  const std::string too_deep_key = R"({"x":)" + nested(limit) + R"(,"message":"m"})";
  // The same limit reached with objects alone: limit - 1 opened by the loop and the innermost {}
  // as the last.
  const std::string deep_objects = [&] {
    std::string text;
    for (std::size_t i = 1; i < limit; ++i) text += R"({"a":)";
    text += "{}";
    for (std::size_t i = 1; i < limit; ++i) text += "}";
    return text;
  }();
  // At the limit a bare array is well formed and fails only for its kind; one level more is a
  // syntax failure at the bracket that goes too deep. That bracket is reported before the missing
  // end of the unclosed inputs is reached. A million '{' never get deep, since the second stands
  // where a key is due.
  check_rows({
      {deep_key, 0, "m"},
      // The object holds the arrays, so the 10000th of them is one too many.
      {too_deep_key, 0, "", "", "nesting deeper than 10000 objects and arrays at offset 10004"},
      {deep_objects},
      {nested(limit), 0, "", "", "cannot decode array into a reply of type Bilibili_Image_Resp"},
      {nested(limit + 1), 0, "", "",
       "nesting deeper than 10000 objects and arrays at offset 10000"},
      {std::string(1'000'000, '['), 0, "", "",
       "nesting deeper than 10000 objects and arrays at offset 10000"},
      {std::string(1'000'000, '{'), 0, "", "",
       "invalid character '{' looking for beginning of object key string at offset 1"},
      {R"({"x":)" + std::string(500'000, '[') + "1", 0, "", "",
       "nesting deeper than 10000 objects and arrays at offset 10004"},
  });
}

// Large values decode whole, and never reach the failure text.
TEST(ReplyDecoder, LargeValues) {
  // Long enough to show a decoder that has a fixed buffer or that copies the value into its
  // failure text.
  const std::string long_text(4'000'000, 'a');
  // A valid literal of 1,000,001 characters that is far beyond uint64. Quoted whole, it would
  // exceed the length bound that check_rows puts on failure texts.
  const std::string long_number = "1" + std::string(1'000'000, '0');
  // The 24 quoted characters include the point: "0.1" and 21 zeros. In the last row the backslash
  // is at 12 + 4000000 and the q one byte later, so the offset is 4000013.
  check_rows({
      {R"({"message":")" + long_text + R"("})", 0, long_text},
      // A long number is quoted by its first 24 characters.
      {R"({"code":)" + long_number + "}", 0, "", "",
       code_failure("number 1" + std::string(23, '0') + "...")},
      {R"({"code":")" + long_text + R"("})", 0, "", "", code_failure("string")},
      {R"({"code":0.)" + long_number + "}", 0, "", "",
       code_failure("number 0.1" + std::string(21, '0') + "...")},
      {R"({"x":")" + long_text + R"(","message":"m"})", 0, "m"},
      // The offset counts the bytes before the fault: 12 before the text, then the text.
      {R"({"message":")" + long_text + R"(\q"})", 0, "", "",
       "invalid character 'q' in string escape code at offset " +
           std::to_string(12 + long_text.size() + 1)},
  });
}

}  // namespace
}  // namespace bfs
