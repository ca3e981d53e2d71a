// The system's reason for a failed call, in the lower-case style of the program's messages.
#pragma once

#include <string>

namespace bfs {

// "No such file or directory" becomes "no such file or directory".
std::string errno_text(int error_number);

}  // namespace bfs
