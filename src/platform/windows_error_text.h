// The system's reason for a failed Windows call, as UTF-8 in the style of the program's other
// messages (as on other systems: a lower-case start, no final period).
#pragma once

#include <string>
#include <string_view>

namespace bfs {

// The system's message for the error code (GetLastError and the like), in the user's language.
// Windows only.
std::string windows_error_text(unsigned long error_code);

// "The system cannot find the file specified.\r\n" becomes "the system cannot find the file
// specified": line ends, trailing blanks and one final period go, and an ASCII capital at the
// start becomes small. Text in other scripts is left alone.
std::string tidy_system_message(std::string_view message);

}  // namespace bfs
