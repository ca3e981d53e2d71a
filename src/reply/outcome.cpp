#include "reply/outcome.h"

#include <cstddef>

#include "reply/decoder.h"
#include "reply/record.h"

namespace bfs {
namespace {

constexpr std::string_view kUndecodableLine = "响应错误，可能是token已过期";
constexpr std::string_view kLoginFirstMessage = "请先登录";
constexpr std::string_view kTokenExpiredLine = "token过期了，请及时更新命令行中的token";
constexpr std::string_view kUnknownErrorPrefix = "发生未知错误，请查看最新仓库，错误信息：";

}  // namespace

std::string https_address(std::string_view image_url) {
  constexpr std::string_view kPlainScheme = "http:";
  if (!image_url.starts_with(kPlainScheme)) return std::string(image_url);
  return "https:" + std::string(image_url.substr(kPlainScheme.size()));
}

std::string printable_field(std::string_view text) {
  std::string printed;
  printed.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const bool c0_or_del = byte < 0x20 || byte == 0x7F;
    // U+0080-U+009F are the two bytes C2 80 to C2 9F in UTF-8.
    const bool c1 = byte == 0xC2 && i + 1 < text.size() &&
                    static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(text[i + 1]) <= 0x9F;
    if (c0_or_del || c1) {
      printed += ' ';
      if (c1) ++i;
    } else {
      printed += text[i];
    }
  }
  return printed;
}

ReplyReport interpret_reply(std::string_view reply_bytes) {
  UploadReply record;
  if (Status decoded = decode_reply(reply_bytes, record); !decoded) {
    return {ReplyOutcome::kUndecodable, std::string(kUndecodableLine), decoded.error()};
  }
  if (!record.data.image_url.empty()) {
    return {ReplyOutcome::kUploaded, https_address(printable_field(record.data.image_url)), {}};
  }
  if (record.message == kLoginFirstMessage) {
    return {ReplyOutcome::kRejected, std::string(kTokenExpiredLine), {}};
  }
  return {ReplyOutcome::kRejected,
          std::string(kUnknownErrorPrefix) + printable_field(record.message),
          {}};
}

}  // namespace bfs
