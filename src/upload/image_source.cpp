/*
 * Builds an upload's form from a path or from a file already open. The factories fix the source,
 * the name and the image rule; build_body then chooses by whether file_ is set.
 */
#include "upload/image_source.h"

#include <utility>

#include "form/base_name.h"

namespace bfs {

ImageSource ImageSource::local_file(std::string path) {
  // Taken before the path is moved into the result: after the move, there might be no text to
  // name.
  std::string name = windows_base_name(path);
  return ImageSource(std::move(path), std::move(name), ImageRule::kAnyFile, nullptr);
}

ImageSource ImageSource::requested_file(std::string path) {
  std::string name = windows_base_name(path);
  return ImageSource(std::move(path), std::move(name), ImageRule::kRegularImage, nullptr);
}

ImageSource ImageSource::opened_file(std::unique_ptr<FileReader> file, std::string form_name) {
  return ImageSource("", std::move(form_name), ImageRule::kAnyFile, std::move(file));
}

BodyResult ImageSource::build_body(std::string_view csrf_token, PageBuffer spare) {
  if (!file_) return build_upload_body(path_, csrf_token, kImageLimit, std::move(spare), rule_);
  BodyResult built =
      build_upload_body(*file_, form_name_, csrf_token, rule_, kImageLimit, std::move(spare));
  file_.reset();  // read once: its bytes are in the body now, or were not to be had
  return built;
}

}  // namespace bfs
