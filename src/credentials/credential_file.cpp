#include "credentials/credential_file.h"

#include <cstddef>
#include <cstdio>
#include <optional>

#include "credentials/credential_text.h"
#include "platform/file.h"
#include "platform/home_directory.h"

namespace bfs {
namespace {

#ifdef _WIN32
constexpr bool kBackslashSeparates = true;
#else
constexpr bool kBackslashSeparates = false;
#endif

// The first line and a little more: enough to find its end, bounded for endless files.
Expected<std::string> read_start(InputFile& file, bool& whole_file) {
  std::string start;
  char buffer[4096];
  whole_file = false;
  while (start.find('\n') == std::string::npos && start.size() <= kCredentialLineLimit) {
    Expected<std::size_t> got = file.read(buffer, sizeof buffer);
    if (!got) return Error{got.error()};
    if (*got == 0) {
      whole_file = true;
      break;
    }
    start.append(buffer, *got);
  }
  return start;
}

std::string permission_warning(std::string_view name, const std::string& path, unsigned mode) {
  char octal[8];
  std::snprintf(octal, sizeof octal, "%04o", mode);
  return "警告：" + std::string(name) + "文件 " + path + " 的权限是 " + octal +
         "，其他用户也能读取；请运行 chmod 600 " + path;
}

}  // namespace

Status take_credential_from_file(std::string& value, std::string_view name, Console& console) {
  std::optional<std::string_view> reference = credential_file_reference(value);
  if (!reference) return ok();
  // Ends in a blank, and one more goes before the cause: two blanks after the colon, as in the
  // image lines (form/body_builder.cpp). Deliberate; keep both.
  const std::string failed = "读取" + std::string(name) + "文件失败: ";

  Expected<std::string> path = expand_home(*reference, home_directory(), kBackslashSeparates);
  if (!path) return Error{failed + " " + path.error()};
  Expected<InputFile> file = InputFile::open(*path);
  if (!file) return Error{failed + " " + file.error()};
  if (std::optional<unsigned> mode = file->readable_by_others()) {
    console.error_line({permission_warning(name, *path, *mode)});
  }
  bool whole_file = false;
  Expected<std::string> start = read_start(*file, whole_file);
  if (!start) return Error{failed + " " + start.error()};
  Expected<std::string> credential = credential_from_file_start(*start, whole_file);
  if (!credential) return Error{failed + " " + *path + ": " + credential.error()};
  value = std::move(*credential);
  return ok();
}

}  // namespace bfs
