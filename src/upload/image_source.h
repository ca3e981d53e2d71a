// One image to upload: the file its bytes come from, and the file name the service is told.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "form/body_builder.h"
#include "platform/file.h"

namespace bfs {

class ImageSource {
 public:
  // A path from the command line: any file that opens and reads, named by its base name.
  static ImageSource local_file(std::string path);

  // A path that a request to the server names: a regular file whose first bytes are an image
  // (ImageRule::kRegularImage), named by its base name.
  static ImageSource requested_file(std::string path);

  // A file that is open already (a file part of a request, the clipboard's image), read from
  // where it stands and named `form_name`.
  static ImageSource opened_file(std::unique_ptr<FileReader> file, std::string form_name);

  // The file name the service is told.
  const std::string& form_name() const { return form_name_; }

  // The upload's form for this image (body_builder.h); an open file is read once.
  BodyResult build_body(std::string_view csrf_token, PageBuffer spare);

 private:
  ImageSource(std::string path, std::string form_name, ImageRule rule,
              std::unique_ptr<FileReader> file)
      : path_(std::move(path)),
        form_name_(std::move(form_name)),
        rule_(rule),
        file_(std::move(file)) {}

  std::string path_;  // "" for an open file
  std::string form_name_;
  ImageRule rule_;
  std::unique_ptr<FileReader> file_;
};

}  // namespace bfs
