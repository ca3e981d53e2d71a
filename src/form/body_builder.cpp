#include "form/body_builder.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <optional>
#include <string>

#include "form/base_name.h"
#include "form/image_format.h"
#include "platform/file.h"
#include "platform/random.h"

namespace bfs {
namespace {

// Each label ends in a blank and `joined` puts one more before the cause, so two blanks follow
// the colon ("打开文件失败:  open a.png: ..."): the lines' established form, which editors and
// scripts match. Deliberate; keep both.
constexpr std::string_view kOpenFailed = "打开文件失败: ";
constexpr std::string_view kPartFailed = "创建文件失败: ";

constexpr std::size_t kLeastGrowth = std::size_t{1} << 20;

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

// The image cannot be held: too large, or no memory for it.
BodyResult not_held(const std::string& image_path, std::string_view reason) {
  return unreadable(joined(kPartFailed, image_path + ": " + std::string(reason)));
}

BodyResult too_large(const std::string& image_path, std::uint64_t image_limit) {
  return not_held(image_path,
                  "larger than " + size_text(image_limit) + ", the limit for one image");
}

// The form around the file: what comes before its bytes and after them.
struct Frame {
  std::string head;
  std::string tail;
};

BodyResult not_an_image(const std::string& image_path) {
  return unreadable(joined(kOpenFailed, image_path +
                                            ": not an image (its first bytes are none of " +
                                            std::string(kImageFormatNames) + ")"));
}

// Reads the file into `body` after the head, and puts the tail after it. The buffer was made
// for the size the file reported, with the tail's room after it, so a file that does not
// change is read in place with no copy, and the read that finds its end lands in that room.
// A file that turns out longer grows the buffer, up to one byte past the limit. With
// kRegularImage, the first bytes are checked as soon as they are in.
BodyResult fill(UploadBody& body, const Frame& frame, FileReader& file, ImageRule rule,
                std::uint64_t image_limit) {
  const std::string& image_path = file.path();
  const std::size_t content_end = frame.head.size() + static_cast<std::size_t>(image_limit) + 1;
  const std::size_t ceiling = content_end + frame.tail.size();
  std::memcpy(body.buffer.data(), frame.head.data(), frame.head.size());
  std::size_t filled = frame.head.size();
  bool checked = rule == ImageRule::kAnyFile;
  auto is_image = [&] {
    const std::size_t read = filled - frame.head.size();
    return image_format(
               {body.buffer.data() + frame.head.size(), std::min(read, kImageSignatureBytes)})
        .has_value();
  };
  for (;;) {
    if (filled == body.buffer.capacity()) {
      Status grown = body.buffer.grow(grown_capacity(filled, ceiling));
      if (!grown) return not_held(image_path, grown.error());
    }
    std::size_t room = std::min(body.buffer.capacity(), content_end) - filled;
    Expected<std::size_t> got = file.read(body.buffer.data() + filled, room);
    if (!got) return unreadable(got.error());
    if (*got == 0) break;
    filled += *got;
    if (!checked && filled - frame.head.size() >= kImageSignatureBytes) {
      if (!is_image()) return not_an_image(image_path);
      checked = true;
    }
    if (filled == content_end) return too_large(image_path, image_limit);
  }
  if (!checked && !is_image()) return not_an_image(image_path);
  if (Status room = body.buffer.grow(filled + frame.tail.size()); !room) {
    return not_held(image_path, room.error());
  }
  std::memcpy(body.buffer.data() + filled, frame.tail.data(), frame.tail.size());
  body.size = filled + frame.tail.size();
  return BodyResult{};
}

// A fresh boundary, or nothing when the random source fails.
std::optional<std::string> new_boundary() {
  std::array<unsigned char, kBoundaryRandomBytes> random;
  if (!fill_random(random.data(), random.size())) return std::nullopt;
  return form_boundary(random);
}

BodyResult no_randomness() {
  BodyResult result;
  result.failure = BodyResult::Failure::kNoRandomness;
  return result;
}

BodyResult build(FileReader& file, std::string boundary, std::string_view form_name,
                 std::string_view csrf_token, ImageRule rule, std::uint64_t image_limit,
                 PageBuffer& spare) {
  UploadBody body;
  body.boundary = std::move(boundary);

  // A file that says it is too large is not read at all.
  const std::string& image_path = file.path();
  std::uint64_t reported = file.size_hint();
  if (reported > image_limit) return too_large(image_path, image_limit);
  Frame frame{form_head(body.boundary, csrf_token, form_name), form_tail(body.boundary)};
  std::size_t size = frame.head.size() + static_cast<std::size_t>(reported) + frame.tail.size();
  if (spare.capacity() >= size) {
    body.buffer = std::move(spare);
  } else {
    spare = PageBuffer();  // before the new one: never both at once
    Expected<PageBuffer> buffer = PageBuffer::allocate(size);
    if (!buffer) return not_held(image_path, buffer.error());
    body.buffer = std::move(*buffer);
  }

  BodyResult result = fill(body, frame, file, rule, image_limit);
  if (result.failure == BodyResult::Failure::kNone) result.body = std::move(body);
  return result;
}

BodyResult out_of_memory() noexcept {
  BodyResult result;
  result.failure = BodyResult::Failure::kUnreadable;
  try {
    result.message = joined(kPartFailed, "out of memory");
  } catch (const std::exception&) {  // an empty line is all that can be said
  }
  return result;
}

}  // namespace

BodyResult build_upload_body(const std::string& image_path, std::string_view csrf_token,
                             std::uint64_t image_limit, PageBuffer spare, ImageRule rule) noexcept {
  try {
    // The random source first: when it fails, nothing else matters.
    std::optional<std::string> boundary = new_boundary();
    if (!boundary) return no_randomness();
    Expected<InputFile> file = rule == ImageRule::kAnyFile ? InputFile::open(image_path)
                                                           : InputFile::open_regular(image_path);
    if (!file) return unreadable(joined(kOpenFailed, file.error()));
    return build(*file, std::move(*boundary), windows_base_name(image_path), csrf_token, rule,
                 image_limit, spare);
  } catch (const std::exception&) {  // the small strings of the form: std::bad_alloc
  }
  return out_of_memory();
}

BodyResult build_upload_body(FileReader& file, std::string_view form_name,
                             std::string_view csrf_token, ImageRule rule, std::uint64_t image_limit,
                             PageBuffer spare) noexcept {
  try {
    std::optional<std::string> boundary = new_boundary();
    if (!boundary) return no_randomness();
    return build(file, std::move(*boundary), form_name, csrf_token, rule, image_limit, spare);
  } catch (const std::exception&) {  // the small strings of the form: std::bad_alloc
  }
  return out_of_memory();
}

PageBuffer recycle(UploadBody body) {
  if (body.buffer.capacity() > kSpareLimit) return PageBuffer();
  return std::move(body.buffer);
}

std::size_t grown_capacity(std::size_t current, std::size_t ceiling) {
  std::size_t growth = std::max(current, kLeastGrowth);
  return current >= ceiling || ceiling - current <= growth ? ceiling : current + growth;
}

std::string size_text(std::uint64_t bytes) {
  static constexpr std::pair<std::uint64_t, const char*> kUnits[] = {
      {std::uint64_t{1} << 30, "GiB"}, {std::uint64_t{1} << 20, "MiB"}, {1024, "KiB"}};
  for (const auto& [unit, name] : kUnits) {
    if (bytes >= unit && bytes % unit == 0) return std::to_string(bytes / unit) + " " + name;
  }
  return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

}  // namespace bfs
