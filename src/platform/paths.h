// Paths the sign-in prints: this program's own, and a folder made absolute.
#pragma once

#include <string>
#include <string_view>

#include "expected.h"

namespace bfs {

// Whether this build runs on Windows, for the pure rules that take the system as a parameter.
#ifdef _WIN32
inline constexpr bool kWindows = true;
#else
inline constexpr bool kWindows = false;
#endif

// This program's absolute path (UTF-8 on Windows; on POSIX systems the bytes as they are):
// where the system says it was started from, else what `argv0` gives (absolute, joined to the
// working folder, or found on PATH); `argv0` itself as a last resort. Fails on Windows for a
// path that UTF-8 cannot hold (a lone surrogate).
Expected<std::string> program_path(std::string_view argv0);

// `path` made absolute against the working folder (Windows also resolves "." and ".."); as it
// is when it is absolute already or the working folder cannot be read.
std::string absolute_path(const std::string& path);

}  // namespace bfs
