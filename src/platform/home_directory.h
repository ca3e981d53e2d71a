// The user's home directory, for paths that begin with "~/".
#pragma once

#include <string>

namespace bfs {

// UTF-8; HOME (or the password database) on POSIX systems, %USERPROFILE% on Windows.
// Empty when it is not known.
std::string home_directory();

}  // namespace bfs
