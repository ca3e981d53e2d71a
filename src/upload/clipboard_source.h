// The image on the clipboard as one image of an upload, for `bfs-upload upload` without paths
// and for a request to the server without any.
#pragma once

#include <string>
#include <string_view>

#include "expected.h"
#include "upload/image_source.h"

namespace bfs {

// "clipboard-YYYYMMDD-HHMMSS<extension>" from a local time "YYYY/MM/DD HH:MM:SS"
// (local_timestamp()), such as "clipboard-20261218-101502.png".
std::string clipboard_image_name(std::string_view timestamp, std::string_view extension);

// Takes the clipboard's image (at most kImageLimit bytes) into a private temporary file, named
// for the form by the local time. On failure: the clipboard's own message (which says what to
// install or do), or the temporary file's.
Expected<ImageSource> clipboard_image_source();

}  // namespace bfs
