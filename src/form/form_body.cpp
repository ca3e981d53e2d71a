/*
 * Makes the text around an image's bytes in a multipart form: form_head stops where those bytes
 * start, and form_tail begins with the line end that follows them. Both need the same boundary, or
 * the closing delimiter ends nothing.
 */
#include "form/form_body.h"

namespace bfs {
namespace {

void append_delimiter(std::string& out, std::string_view boundary) {
  out += "--";
  out += boundary;
  out += "\r\n";
}

// Leaves the header line open, so that form_head can add the filename parameter.
void append_disposition(std::string& out, std::string_view name) {
  out += "Content-Disposition: form-data; name=\"";
  out += escape_quotes(name);
  out += '"';
}

void append_field(std::string& out, std::string_view boundary, std::string_view name,
                  std::string_view value) {
  append_delimiter(out, boundary);
  append_disposition(out, name);
  out += "\r\n\r\n";
  out += value;
  out += "\r\n";  // belongs to the next delimiter
}

}  // namespace

std::string UploadBody::content_type() const { return "multipart/form-data; boundary=" + boundary; }

std::string form_boundary(std::span<const unsigned char, kBoundaryRandomBytes> random) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string boundary;
  boundary.reserve(2 * random.size());
  for (unsigned char byte : random) {
    // High half first: 0x0a gives "0a".
    boundary += kDigits[byte >> 4];
    boundary += kDigits[byte & 0x0f];
  }
  return boundary;
}

std::string escape_quotes(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    if (c == '\\' || c == '"') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

// With a 60-digit boundary the fixed bytes are 119 for biz, 113 for csrf, 167 for the file part
// and 68 in form_tail: the 467 of kFormOverhead, which must follow a change to these texts.
std::string form_head(std::string_view boundary, std::string_view csrf_token,
                      std::string_view file_name) {
  std::string head;
  append_field(head, boundary, "biz", "article");
  append_field(head, boundary, "csrf", csrf_token);
  append_delimiter(head, boundary);
  append_disposition(head, "file_up");
  head += "; filename=\"";
  head += escape_quotes(file_name);
  head += "\"\r\nContent-Type: application/octet-stream\r\n\r\n";
  return head;
}

std::string form_tail(std::string_view boundary) {
  std::string tail = "\r\n--";
  tail += boundary;
  tail += "--\r\n";
  return tail;
}

}  // namespace bfs
