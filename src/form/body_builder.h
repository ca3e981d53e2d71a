// Building the upload body of one image from its file.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "form/form_body.h"

namespace bfs {

struct BodyResult {
  enum class Failure {
    kNone,
    kUnreadable,    // the image could not be opened or read; `message` is the line to show
    kNoRandomness,  // the random source failed; the process ends with no message of its own
  };

  std::optional<UploadBody> body;  // set when Failure::kNone
  Failure failure = Failure::kNone;
  std::string message;
};

// Reads the whole image into a new form with a fresh boundary. The file is closed before
// this returns, whatever happened.
BodyResult build_upload_body(const std::string& image_path, std::string_view csrf_token);

}  // namespace bfs
