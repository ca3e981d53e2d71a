/*
 * Moves the clipboard's image from memory into a temporary file and wraps that file as an image
 * source. Each step that fails returns its own error, and the later ones are not tried. The name
 * is built from the local time, with its slashes and colons dropped.
 */
#include "upload/clipboard_source.h"

#include <memory>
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
  Expected<std::shared_ptr<SpoolFile>> spool = SpoolFile::create();
  if (!spool) return Error{spool.error()};
  if (Status written = (*spool)->append(image->bytes); !written) return Error{written.error()};
  // Read now, because the spool is moved away in the return statement.
  const std::uint64_t size = (*spool)->size();
  // Frees the memory instead of holding the image twice.
  image->bytes = std::string();  // the file holds them now
  return ImageSource::opened_file(std::make_unique<SpooledPart>(std::move(*spool), 0, size, name),
                                  name);
}

}  // namespace bfs
