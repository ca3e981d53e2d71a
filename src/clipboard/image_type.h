// Which of the types that a clipboard offers to take as the image, and the file extension of
// each: the media types of the image formats the service takes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace bfs {

// The type to ask the clipboard for, from the list of types it offers (one per line, as
// `wl-paste --list-types` and xclip's TARGETS write them): image/png when offered, else the
// first in the order of preference of the other image types offered, as the list spells it.
// Nothing when none of them is offered.
std::optional<std::string> choose_image_type(std::string_view offered);

// The file extension for an image type (".png" for image/png, ".jpg" for image/jpeg, ...);
// "" for a type that is not one of them. Case does not matter.
std::string_view image_type_extension(std::string_view type);

}  // namespace bfs
