// Fuzz target for the reply step: any bytes in, and the invariants that a correct decoder keeps.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "json/syntax.h"
#include "reply/decoder.h"
#include "reply/outcome.h"
#include "text/printable.h"
#include "valid_utf8.h"

namespace {

// Failure texts name what was met, never large parts of the input.
constexpr std::size_t kMaxFailureText = 200;

bool is_empty(const bfs::UploadReply& r) {
  return r.code == 0 && r.message.empty() && r.data.image_url.empty();
}

bool is_short_ascii(const std::string& text) {
  if (text.empty() || text.size() > kMaxFailureText) return false;
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) return false;
  }
  return true;
}

void check_decoding(std::string_view bytes) {
  bfs::UploadReply record;
  const bfs::Status decoded = bfs::decode_reply(bytes, record);
  FUZZ_CHECK(bfs::testing::is_valid_utf8(record.message));
  FUZZ_CHECK(bfs::testing::is_valid_utf8(record.data.image_url));
  if (!decoded) FUZZ_CHECK(is_short_ascii(decoded.error()));

  const bool well_formed = bfs::check_json_syntax(bytes).has_value();
  if (!well_formed) {
    FUZZ_CHECK(!decoded);
    FUZZ_CHECK(is_empty(record));
    return;
  }

  // Any well-formed value is skipped whole as the value of an unknown key: the key after it is
  // still read (unless the extra object level crosses the nesting limit).
  const std::string skipped = R"({"x":)" + std::string(bytes) + R"(,"message":"after"})";
  bfs::UploadReply after;
  const bfs::Status skip_decoded = bfs::decode_reply(skipped, after);
  if (skip_decoded) {
    FUZZ_CHECK(after.message == "after" && after.code == 0 && after.data.image_url.empty());
  } else {
    FUZZ_CHECK(skip_decoded.error().find("nesting deeper") != std::string::npos);
  }

  // A string value always decodes, and U+FFFD (3 bytes) is the most any input byte becomes.
  const std::size_t start = bytes.find_first_not_of(" \t\r\n");
  if (bytes[start] == '"') {
    bfs::UploadReply as_message;
    const bfs::Status message_decoded =
        bfs::decode_reply(R"({"message":)" + std::string(bytes) + "}", as_message);
    FUZZ_CHECK(message_decoded.has_value());
    FUZZ_CHECK(as_message.message.size() <= 3 * bytes.size());
    FUZZ_CHECK(bfs::testing::is_valid_utf8(as_message.message));
  }
}

// No character that could add a line, steer a terminal or reorder the line: C0, DEL, C1, the
// line and paragraph separators, the bidirectional embeddings, overrides and isolates.
bool is_one_printable_line(std::string_view line) {
  for (std::size_t i = 0; i < line.size(); ++i) {
    const auto byte = static_cast<unsigned char>(line[i]);
    if (byte < 0x20 || byte == 0x7F) return false;
    const auto next = [&](std::size_t k) {
      return i + k < line.size() ? static_cast<unsigned char>(line[i + k]) : 0;
    };
    if (byte == 0xC2 && next(1) >= 0x80 && next(1) <= 0x9F) return false;
    if (byte == 0xE2 && next(1) == 0x80 && next(2) >= 0xA8 && next(2) <= 0xAE) return false;
    if (byte == 0xE2 && next(1) == 0x81 && next(2) >= 0xA6 && next(2) <= 0xA9) return false;
  }
  return true;
}

void check_outcome(std::string_view bytes) {
  const bfs::ReplyReport report = bfs::interpret_reply(bytes);
  bfs::UploadReply record;
  const bfs::Status decoded = bfs::decode_reply(bytes, record);
  FUZZ_CHECK(bfs::testing::is_valid_utf8(report.line));
  FUZZ_CHECK(!report.line.empty());
  FUZZ_CHECK(is_one_printable_line(report.line));
  switch (report.outcome) {
    case bfs::ReplyOutcome::kUndecodable:
      FUZZ_CHECK(!decoded && report.fatal_message == decoded.error());
      break;
    case bfs::ReplyOutcome::kUploaded:
      FUZZ_CHECK(decoded && !record.data.image_url.empty());
      FUZZ_CHECK(report.line == bfs::https_address(bfs::printable_text(record.data.image_url)));
      FUZZ_CHECK(!report.line.starts_with("http:"));
      FUZZ_CHECK(report.fatal_message.empty());
      break;
    case bfs::ReplyOutcome::kRejected:
      FUZZ_CHECK(decoded && record.data.image_url.empty());
      FUZZ_CHECK(report.fatal_message.empty());
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > bfs::fuzz::kMaxInput) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  check_decoding(bytes);
  check_outcome(bytes);
  return 0;
}
