#include "form/body_builder.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "form/base_name.h"
#include "platform/file.h"
#include "platform/random.h"

namespace bfs {
namespace {

constexpr std::string_view kOpenFailed = "打开文件失败: ";
constexpr std::string_view kPartFailed = "创建文件失败: ";

// Pieces read after the size the file system reported, for a file that grows meanwhile.
constexpr std::size_t kGrowthPiece = 32768;

// A console line of items joined by single blanks.
std::string joined(std::string_view first, std::string_view second) {
  return std::string(first) + ' ' + std::string(second);
}

BodyResult unreadable(std::string message) {
  BodyResult result;
  result.failure = BodyResult::Failure::kUnreadable;
  result.message = std::move(message);
  return result;
}

// Makes room for the whole file and what follows it in one allocation. Fails only when the
// file cannot be held in memory.
Status make_room(std::string& out, std::uint64_t file_size, std::size_t reserved_after) {
  try {
    if (file_size > out.max_size() - out.size() - reserved_after) throw std::length_error("");
    out.reserve(out.size() + static_cast<std::size_t>(file_size) + reserved_after);
  } catch (const std::exception&) {  // bad_alloc or length_error
    return Error{"not enough memory for " + std::to_string(file_size) + " bytes"};
  }
  return ok();
}

// Appends the whole file to `out`, whose capacity already holds the reported file size, so a
// file that does not change is read straight into place with no reallocation.
Status append_file(InputFile& file, std::string& out) {
  std::size_t filled = out.size();
  out.resize(out.capacity());
  for (;;) {
    if (filled == out.size()) out.resize(filled + kGrowthPiece);
    Expected<std::size_t> got = file.read(out.data() + filled, out.size() - filled);
    if (!got) return Error{got.error()};
    if (*got == 0) break;
    filled += *got;
  }
  out.resize(filled);
  return ok();
}

}  // namespace

BodyResult build_upload_body(const std::string& image_path, std::string_view csrf_token) {
  std::array<unsigned char, kBoundaryRandomBytes> random;
  if (!fill_random(random.data(), random.size())) {
    BodyResult result;
    result.failure = BodyResult::Failure::kNoRandomness;
    return result;
  }
  UploadBody body;
  body.boundary = form_boundary(random);

  Expected<InputFile> file = InputFile::open(image_path);
  if (!file) return unreadable(joined(kOpenFailed, file.error()));

  std::string tail = form_tail(body.boundary);
  body.content = form_head(body.boundary, csrf_token, windows_base_name(image_path));
  if (Status room = make_room(body.content, file->size_hint(), tail.size()); !room) {
    return unreadable(joined(kPartFailed, room.error()));
  }
  if (Status read = append_file(*file, body.content); !read) return unreadable(read.error());
  body.content += tail;

  BodyResult result;
  result.body = std::move(body);
  return result;
}

}  // namespace bfs
