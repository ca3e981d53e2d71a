/*
 * Tracks where a reply body ends and cuts its payload out of the raw bytes. The constructor picks
 * one of three framings from the head, and take() then moves through the body. Input may be split
 * at any byte, because left_, chunk_ and digits_ carry the position from one call to the next, so
 * pieces must arrive in order. complete() reads that same state and can be asked at any point.
 */
#include "http/body_framing.h"

#include <algorithm>

namespace bfs {
namespace {

// libcurl's limit: a chunk size fits a 64-bit signed number.
constexpr int kMaxSizeDigits = 16;
constexpr std::uint64_t kMaxChunkSize = (std::uint64_t{1} << 63) - 1;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

Status broken(const char* what) { return Error{std::string("reply body: ") + what}; }

}  // namespace

BodyFraming::BodyFraming(const ReplyHead& head) {
  int status = head.status();
  if (status == 204 || status == 304) {
    // left_ stays 0 here, so complete() is true before any byte arrives, even if the head
    // announces a length.
    kind_ = Kind::kLength;
  } else if (head.chunked()) {
    kind_ = Kind::kChunked;
  } else if (std::optional<long long> length = head.content_length()) {
    kind_ = Kind::kLength;
    left_ = static_cast<std::uint64_t>(*length);
  }
}

Status BodyFraming::take(std::string_view raw, std::vector<std::string_view>& payload) {
  if (failed_) return broken("broken chunked encoding");
  switch (kind_) {
    case Kind::kUntilEnd:
      if (!raw.empty()) payload.push_back(raw);
      return ok();
    case Kind::kLength: {
      std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(raw.size(), left_));
      if (piece > 0) payload.push_back(raw.substr(0, piece));
      left_ -= piece;
      return ok();
    }
    case Kind::kChunked:
      return take_chunked(raw, payload);
  }
  return ok();
}

Status BodyFraming::take_chunked(std::string_view raw, std::vector<std::string_view>& payload) {
  std::size_t at = 0;
  while (at < raw.size() && chunk_ != Chunk::kDone) {
    char c = raw[at];
    switch (chunk_) {
      case Chunk::kSize: {
        int digit = hex_value(c);
        if (digit < 0) {
          if (digits_ == 0) {
            failed_ = true;
            return broken("chunk size missing");
          }
          chunk_ = Chunk::kSizeLineRest;
          continue;  // this byte belongs to the rest of the line
        }
        // Tested before multiplying, so left_ never passes kMaxChunkSize. With 8 followed by
        // fifteen zeros, left_ is 2^59 after 15 digits, above the bound of 2^59 - 1, and the last
        // digit fails. Leading zeros count as digits too.
        if (digits_ == kMaxSizeDigits || left_ > (kMaxChunkSize - digit) / 16) {
          failed_ = true;
          return broken("chunk size too large");
        }
        left_ = left_ * 16 + static_cast<std::uint64_t>(digit);
        ++digits_;
        break;
      }
      case Chunk::kSizeLineRest:
        if (c == '\n') chunk_ = left_ == 0 ? Chunk::kTrailerStart : Chunk::kData;
        break;
      case Chunk::kData: {
        // A chunk may span calls: with left_ 5 and 3 bytes at hand, 3 are passed on and left_ 2
        // waits for the next call. The step moves `at` itself, so it must skip the increment
        // below.
        std::size_t piece =
            static_cast<std::size_t>(std::min<std::uint64_t>(raw.size() - at, left_));
        payload.push_back(raw.substr(at, piece));
        left_ -= piece;
        at += piece;
        if (left_ == 0) chunk_ = Chunk::kDataEnd;
        continue;
      }
      case Chunk::kDataEnd:
        if (c == '\n') {
          chunk_ = Chunk::kSize;
          // left_ has already run down to 0, so the digit count is all that the next size needs
          // cleared.
          digits_ = 0;
        } else if (c != '\r') {
          failed_ = true;
          return broken("chunk data longer than its size");
        }
        break;
      case Chunk::kTrailerStart:
        // A line end right at the start means an empty line, which closes the section.
        chunk_ = c == '\r' ? Chunk::kFinalLf : c == '\n' ? Chunk::kDone : Chunk::kTrailerLine;
        break;
      case Chunk::kTrailerLine:
        if (c == '\r') chunk_ = Chunk::kTrailerLf;
        if (c == '\n') chunk_ = Chunk::kTrailerStart;
        break;
      case Chunk::kTrailerLf:
      case Chunk::kFinalLf:
        if (c != '\n') {
          failed_ = true;
          return broken("carriage return without line feed in the trailer section");
        }
        chunk_ = chunk_ == Chunk::kFinalLf ? Chunk::kDone : Chunk::kTrailerStart;
        break;
      case Chunk::kDone:
        break;
    }
    ++at;
  }
  return ok();
}

bool BodyFraming::complete() const {
  switch (kind_) {
    case Kind::kLength:
      return left_ == 0;
    case Kind::kChunked:
      return chunk_ == Chunk::kDone;
    case Kind::kUntilEnd:
      return false;
  }
  return false;
}

bool BodyFraming::whole_at_end() const { return kind_ == Kind::kUntilEnd || complete(); }

}  // namespace bfs
