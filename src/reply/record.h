// The record that an upload reply is decoded into (JSON keys in the comments). Failure texts
// name it by the service's own type names, "Bilibili_Image_Resp" and "ImageData".
#pragma once

#include <cstdint>
#include <string>

namespace bfs {

struct ImageData {
  std::string image_url;  // "image_url": the stored image's address, on success
};

struct UploadReply {
  std::uint64_t code = 0;  // "code": never consulted; a value outside uint64 fails decoding
  std::string message;     // "message": the service's own text
  ImageData data;          // "data"
};

}  // namespace bfs
