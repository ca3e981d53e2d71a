#include "credentials/credential_text.h"

#include <string>

#include "http/headers.h"

namespace bfs {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

std::optional<std::string_view> credential_file_reference(std::string_view value) {
  if (!value.starts_with('@')) return std::nullopt;
  return value.substr(1);
}

Expected<std::string> expand_home(std::string_view path, std::string_view home,
                                  bool backslash_separates) {
  const bool from_home = path.size() >= 2 && path[0] == '~' &&
                         (path[1] == '/' || (backslash_separates && path[1] == '\\'));
  if (!from_home) return std::string(path);
  if (home.empty()) return Error{std::string(path) + ": the home directory is not known"};
  std::string expanded(home);
  // "~/x" with home "/" gives "/x", not "//x".
  const char last = expanded.back();
  if (last == '/' || (backslash_separates && last == '\\')) expanded.pop_back();
  expanded += path.substr(1);
  return expanded;
}

Expected<std::string> credential_from_file_start(std::string_view start, bool whole_file) {
  if (start.empty() && whole_file) return Error{"the file is empty"};
  if (start.starts_with(kByteOrderMark)) start.remove_prefix(kByteOrderMark.size());
  std::size_t end = start.find('\n');
  if (end == std::string_view::npos) end = whole_file ? start.size() : std::string_view::npos;
  if (end > kCredentialLineLimit) {
    return Error{"the first line is longer than " + std::to_string(kCredentialLineLimit) +
                 " bytes"};
  }
  std::string_view line = start.substr(0, end);
  if (line.ends_with('\r')) line.remove_suffix(1);
  line = trim_blanks(line);
  if (line.empty()) return Error{"the first line is blank"};
  // The check that a session token meets before it goes into its header, for both values: a
  // control character there is a damaged file, and the CSRF field would carry it as it is.
  if (!valid_header_value(line)) return Error{"the first line holds a control character"};
  return std::string(line);
}

}  // namespace bfs
