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

// The fields of the reply in the line are printable text (text/printable.h): one image, one
// line, whatever the service sends.
ReplyReport interpret_reply(std::string_view reply_bytes);

// The address with an "http:" scheme made "https:"; any other text is returned unchanged.
std::string https_address(std::string_view image_url);

}  // namespace bfs
