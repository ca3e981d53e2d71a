/*
 * Turns the reply's bytes into an outcome and the line to show. A decoding failure is decided
 * first, then a non-empty address, and only then does the message choose between the two rejection
 * lines.
 */
#include "reply/outcome.h"

#include "reply/decoder.h"
#include "reply/record.h"
#include "text/printable.h"

namespace bfs {
namespace {

constexpr std::string_view kUndecodableLine = "响应错误，可能是token已过期";
constexpr std::string_view kLoginFirstMessage = "请先登录";
constexpr std::string_view kTokenExpiredLine = "token过期了，请及时更新命令行中的token";
constexpr std::string_view kUnknownErrorPrefix = "发生未知错误，请查看最新仓库，错误信息：";

}  // namespace

std::string https_address(std::string_view image_url) {
  constexpr std::string_view kPlainScheme = "http:";
  // The colon keeps "https:" from matching. The test is case-sensitive, so "HTTP:" stays as it is.
  if (!image_url.starts_with(kPlainScheme)) return std::string(image_url);
  return "https:" + std::string(image_url.substr(kPlainScheme.size()));
}

ReplyReport interpret_reply(std::string_view reply_bytes) {
  UploadReply record;
  // On failure the partly filled record is ignored, even if it holds an address.
  if (Status decoded = decode_reply(reply_bytes, record); !decoded) {
    return {ReplyOutcome::kUndecodable, std::string(kUndecodableLine), decoded.error()};
  }
  if (!record.data.image_url.empty()) {
    return {ReplyOutcome::kUploaded, https_address(printable_text(record.data.image_url)), {}};
  }
  // Compared whole and before printable_text, so any extra character leads to the unknown-error
  // line.
  if (record.message == kLoginFirstMessage) {
    return {ReplyOutcome::kRejected, std::string(kTokenExpiredLine), {}};
  }
  return {ReplyOutcome::kRejected,
          std::string(kUnknownErrorPrefix) + printable_text(record.message),
          {}};
}

}  // namespace bfs
