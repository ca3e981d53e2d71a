#include "http/gzip_inflater.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <climits>

namespace bfs {

struct GzipInflater::Stream {
  z_stream z{};
  bool ready = false;

  Stream() {
    // 16 + 15: a gzip wrapper only (no zlib, no raw deflate), the largest window.
    ready = inflateInit2(&z, 16 + MAX_WBITS) == Z_OK;
  }
  ~Stream() {
    if (ready) inflateEnd(&z);
  }
};

std::string too_large_text(std::size_t max_output) {
  if (max_output % (1u << 20) == 0) {
    return "reply body larger than " + std::to_string(max_output >> 20) + " MiB";
  }
  return "reply body larger than " + std::to_string(max_output) + " bytes";
}

GzipInflater::GzipInflater(std::size_t max_output)
    : stream_(std::make_unique<Stream>()), max_output_(max_output) {}

GzipInflater::~GzipInflater() = default;
// The decoder's state stays where it is (zlib's state points back at it); only the owner moves.
GzipInflater::GzipInflater(GzipInflater&&) noexcept = default;
GzipInflater& GzipInflater::operator=(GzipInflater&&) noexcept = default;

Status GzipInflater::feed(std::string_view input, std::string& output) {
  if (failed_) return Error{"gzip: invalid data"};
  if (!stream_ || !stream_->ready) return Error{"gzip: cannot start the decoder"};
  if (input.empty()) return ok();
  started_ = true;
  z_stream& z = stream_->z;
  std::array<unsigned char, 64 * 1024> piece;
  while (!input.empty()) {
    // zlib counts in unsigned int; a larger input goes in several rounds.
    auto taken = static_cast<uInt>(std::min<std::size_t>(input.size(), UINT_MAX));
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    z.avail_in = taken;
    member_open_ = true;
    int result = Z_OK;
    do {
      uInt input_before = z.avail_in;
      z.next_out = piece.data();
      z.avail_out = static_cast<uInt>(piece.size());
      result = inflate(&z, Z_NO_FLUSH);
      if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) {
        failed_ = true;
        return Error{std::string("gzip: ") + (z.msg != nullptr ? z.msg : "invalid data")};
      }
      std::size_t made = piece.size() - z.avail_out;
      if (made > max_output_ - produced_) {
        failed_ = true;
        return Error{too_large_text(max_output_)};
      }
      produced_ += made;
      output.append(reinterpret_cast<const char*>(piece.data()), made);
      if (result == Z_STREAM_END) {
        member_open_ = false;
        // Another member may follow; anything that is not one fails as data.
        if (inflateReset(&z) != Z_OK) {
          failed_ = true;
          return Error{"gzip: cannot restart the decoder"};
        }
        if (z.avail_in > 0) member_open_ = true;
      } else if (made == 0 && z.avail_in == input_before && z.avail_in > 0) {
        failed_ = true;  // no progress with input left: never loop on it
        return Error{"gzip: invalid data"};
      }
    } while (z.avail_in > 0 || z.avail_out == 0);
    input.remove_prefix(taken);
  }
  return ok();
}

Status GzipInflater::finish() const {
  if (failed_) return Error{"gzip: invalid data"};
  if (started_ && member_open_) return Error{"gzip: unexpected end of data"};
  return ok();
}

}  // namespace bfs
