// The multipart form that carries one image to the upload call, byte for byte:
//
//   --B CRLF  Content-Disposition: form-data; name="biz" CRLF CRLF  article
//   CRLF --B CRLF  Content-Disposition: form-data; name="csrf" CRLF CRLF  <csrf token>
//   CRLF --B CRLF  Content-Disposition: form-data; name="file_up"; filename="<name>" CRLF
//                  Content-Type: application/octet-stream CRLF CRLF  <file bytes>
//   CRLF --B-- CRLF
//
// The line end before each delimiter belongs to the delimiter; values and file bytes are
// written raw. The body is kFormOverhead bytes longer than the token, the escaped file name
// and the file together.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "platform/memory.h"

namespace bfs {

struct UploadBody {
  PageBuffer buffer;  // holds the body in its first `size` bytes
  std::size_t size = 0;
  std::string boundary;  // 60 lower-case hexadecimal digits

  // The complete multipart/form-data body.
  std::string_view content() const { return {buffer.data(), size}; }

  // "multipart/form-data; boundary=" followed by the boundary.
  std::string content_type() const;
};

inline constexpr std::size_t kBoundaryRandomBytes = 30;
inline constexpr std::size_t kFormOverhead = 467;

// The boundary for these random bytes: their lower-case hexadecimal form.
std::string form_boundary(std::span<const unsigned char, kBoundaryRandomBytes> random);

// A parameter value for a part header: "\" becomes "\\" and a double quote "\"".
std::string escape_quotes(std::string_view text);

// Everything before the file's bytes: the two plain fields and the file part's header.
std::string form_head(std::string_view boundary, std::string_view csrf_token,
                      std::string_view file_name);

// Everything after the file's bytes: the closing delimiter.
std::string form_tail(std::string_view boundary);

}  // namespace bfs
