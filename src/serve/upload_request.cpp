/*
 * Reads a request body in one pass and stops at the first thing it cannot accept, with a message
 * that names the item at fault. A blank body is settled first, then the syntax of the whole body
 * is checked, and only then are the members walked. The paths are collected in order, and whether
 * there are any decides between files and the clipboard.
 */
#include "serve/upload_request.h"

#include "json/reader.h"
#include "json/syntax.h"
#include "login/login_paths.h"
#include "text/ascii.h"
#include "text/printable.h"

namespace bfs {
namespace {

constexpr std::size_t kQuotedLimit = 200;

bool is_web_address(std::string_view item) {
  const std::string start = lower_ascii(item.substr(0, 8));
  return start.starts_with("http://") || start.starts_with("https://");
}

}  // namespace

Expected<UploadRequest> read_upload_request(std::string_view body, bool windows) {
  UploadRequest request;
  if (trim_white_space(body).empty()) {
    request.clipboard = true;
    return request;
  }
  // Checking the whole body first lets the reader calls below go without error handling of their
  // own.
  if (Status checked = check_json_syntax(body); !checked) {
    return Error{"the body is not JSON: " + checked.error()};
  }
  JsonReader reader(body);
  if (reader.next_kind() != JsonKind::kObject) {
    return Error{"the body is a JSON " + std::string(json_kind_name(reader.next_kind())) +
                 ", not an object such as {\"list\":[\"/path/to/image.png\"]}"};
  }
  reader.enter_object();
  bool listed = false;
  std::string key;
  while (reader.next_member(key)) {
    // The first "list" counts and a repeated one is ignored. The value must still be skipped to
    // reach the next member.
    if (key != "list" || listed) {
      reader.skip_value();
      continue;
    }
    listed = true;
    if (reader.next_kind() != JsonKind::kArray) {
      return Error{"\"list\" is a JSON " + std::string(json_kind_name(reader.next_kind())) +
                   ", not an array of paths"};
    }
    reader.enter_array();
    while (reader.next_element()) {
      if (reader.next_kind() != JsonKind::kString) {
        // Each earlier item was accepted and stored, so the size plus one is this item's position:
        // with 2 paths stored, it is item 3.
        return Error{"item " + std::to_string(request.paths.size() + 1) +
                     " of \"list\" is a JSON " + std::string(json_kind_name(reader.next_kind())) +
                     ", not a path"};
      }
      if (request.paths.size() == kImagesPerRequest) {
        return Error{"\"list\" names more than " + std::to_string(kImagesPerRequest) +
                     " images, the most one request may upload"};
      }
      std::string path = reader.read_string();
      // Tested before the path rule, so that an address gets the message that explains why it is
      // refused.
      if (is_web_address(path)) {
        return Error{"item " + std::to_string(request.paths.size() + 1) + " of \"list\", " +
                     shortened_printable_text(path, kQuotedLimit) +
                     ", is a web address: the server uploads local files only and fetches "
                     "nothing for a request"};
      }
      if (!is_absolute_path(path, windows)) {
        return Error{"item " + std::to_string(request.paths.size() + 1) + " of \"list\", " +
                     shortened_printable_text(path, kQuotedLimit) + ", is not an absolute path"};
      }
      request.paths.push_back(std::move(path));
    }
  }
  // This also covers an object without any "list", such as {"a":1}.
  request.clipboard = request.paths.empty();
  return request;
}

}  // namespace bfs
