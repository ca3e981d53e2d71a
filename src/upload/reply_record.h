// The record that an upload reply is decoded into (JSON keys in the comments).
#pragma once

#include <cstdint>
#include <string>

namespace bfs {

struct ImageData {
  std::string Image_url;  // "image_url": the stored image's address, on success
};

struct Bilibili_Image_Resp {
  std::uint64_t Code = 0;  // "code": never consulted; a value outside uint64 fails decoding
  std::string Message;     // "message": the service's own text
  ImageData Data;          // "data"
};

}  // namespace bfs
