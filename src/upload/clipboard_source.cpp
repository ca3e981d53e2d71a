#include "upload/clipboard_source.h"

#include <utility>

#include "form/body_builder.h"
#include "platform/clipboard.h"
#include "platform/process.h"
#include "platform/spool_file.h"

namespace bfs {

std::string clipboard_image_name(std::string_view timestamp, std::string_view extension) {
  std::string name = "clipboard-";
  for (char c : timestamp) {
    if (c == ' ') {
      name += '-';
    } else if (c != '/' && c != ':') {
      name += c;
    }
  }
  return name + std::string(extension);
}

Expected<ImageSource> clipboard_image_source() {
  Expected<ClipboardImage> image = read_clipboard_image(kImageLimit);
  if (!image) return Error{image.error()};
  std::string name = clipboard_image_name(local_timestamp(), image->extension);
  Expected<SpoolFile> spool = SpoolFile::create(name);
  if (!spool) return Error{spool.error()};
  if (Status written = spool->append(image->bytes); !written) return Error{written.error()};
  image->bytes = std::string();  // the file holds them now
  Expected<InputFile> file = spool->into_input();
  if (!file) return Error{file.error()};
  return ImageSource::opened_file(std::move(*file), std::move(name));
}

}  // namespace bfs
