// Where a reply body ends, worked out from its head and from the bytes as they arrive, so the
// program knows a reply is complete even while the transfer goes on: a server may answer
// before it has read the whole request, and then neither read the rest nor close. The body is
// taken as it comes off the connection (in its chunked framing, if it has one) and the
// payload in it is handed on. No I/O.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "expected.h"
#include "http/reply_head.h"

namespace bfs {

class BodyFraming {
 public:
  // For the body of a final reply with this head. Chunked framing goes before any
  // Content-Length; a 204 or 304 has no body.
  explicit BodyFraming(const ReplyHead& head);

  // Takes the next bytes of the body and appends the payload in them to `payload`, as views
  // into `raw`; bytes past the end of the body give none. Fails when the chunked framing is
  // broken, and ever after.
  Status take(std::string_view raw, std::vector<std::string_view>& payload);

  // All of the body has arrived: its announced length, or its last chunk and the trailer
  // section after it.
  bool complete() const;
  // A body that ends where the connection or stream ends is whole: it is complete, or
  // nothing but that end frames it.
  bool whole_at_end() const;

 private:
  enum class Kind { kLength, kChunked, kUntilEnd };
  // The chunked framing, byte by byte, as libcurl reads it: a size in at most 16 hex digits,
  // anything up to the line feed (extensions), the data, an optional CR and a line feed; after
  // the last (zero) chunk, trailer lines up to an empty line.
  enum class Chunk {
    kSize,          // the hex digits of a chunk size
    kSizeLineRest,  // after the size, up to the line feed
    kData,          // `left_` bytes of chunk data
    kDataEnd,       // CR LF after the data
    kTrailerStart,  // the start of a trailer line, or the end of the trailer section
    kTrailerLine,   // inside a trailer line
    kTrailerLf,     // the LF after a trailer line's CR
    kFinalLf,       // the LF after the last line's CR
    kDone,
  };
  Status take_chunked(std::string_view raw, std::vector<std::string_view>& payload);

  Kind kind_ = Kind::kUntilEnd;
  std::uint64_t left_ = 0;  // kLength: bytes still to come; kChunked: of the current chunk
  Chunk chunk_ = Chunk::kSize;
  int digits_ = 0;  // of the chunk size read so far
  bool failed_ = false;
};

}  // namespace bfs
