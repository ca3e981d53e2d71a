// The outcome of one upload reply: the line the user sees for the image.
#pragma once

#include <string>
#include <string_view>

namespace bfs {

enum class ReplyOutcome {
  kUploaded,     // the line is the image's address
  kRejected,     // the service answered without an address; the line says why
  kUndecodable,  // not a reply record; the run ends with the fatal report
};

struct ReplyReport {
  ReplyOutcome outcome;
  std::string line;           // the console line, without its line feed
  std::string fatal_message;  // kUndecodable only: the decoder's failure text
};

ReplyReport interpret_reply(std::string_view reply_bytes);

// The address with an "http:" scheme made "https:"; any other text is returned unchanged.
std::string https_address(std::string_view image_url);

// A reply field as it may be printed: one image, one line. Every C0 control character (line
// feed and carriage return included), DEL and every C1 control character (U+0080-U+009F)
// becomes one blank; nothing else changes. `text` is UTF-8, as the decoder leaves it.
std::string printable_field(std::string_view text);

}  // namespace bfs
