// The pure rules of a credential kept in a file: "token=@PATH" and "csrf=@PATH" name a file
// whose first line is the value. No real value begins with "@" (SESSDATA is URL-encoded text,
// bili_jct hex digits), so a typed value never collides with a file reference.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "expected.h"

namespace bfs {

// The most of a file that is read for its first line; a credential is a few hundred bytes.
inline constexpr std::size_t kCredentialLineLimit = 64 * 1024;

// The path after "@", or nullopt when `value` is the credential itself.
std::optional<std::string_view> credential_file_reference(std::string_view value);

// `path` with a leading "~/" (also "~\" when `backslash_separates`, as on Windows) replaced by
// the home directory. Other paths are returned as they are; "~user/" is not expanded.
// Fails when the path needs a home directory and `home` is empty.
Expected<std::string> expand_home(std::string_view path, std::string_view home,
                                  bool backslash_separates);

// The credential in `start`, the first bytes of the file: the first line without its line end
// (LF, CRLF, or a CR at the end of the file) and without surrounding blanks and tabs; a UTF-8
// byte-order mark before it is dropped. A value that holds a control character (a byte below
// 32 other than tab, or 127) is refused, as is an empty one. `whole_file` says that `start`
// reaches the end of the file. Failure texts describe the file, never its content.
Expected<std::string> credential_from_file_start(std::string_view start, bool whole_file);

}  // namespace bfs
