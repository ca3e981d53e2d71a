// The process environment, read one way everywhere.
#pragma once

#include <string>

namespace bfs {

// The environment variable as UTF-8 (on Windows through the wide environment, so a profile
// path or proxy address outside the ANSI code page survives); "" when it is unset.
std::string environment_variable(const char* name);

}  // namespace bfs
